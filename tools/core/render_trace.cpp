// SPDX-License-Identifier: Apache-2.0
// --to trace: every output call on a line of its own, routine name and
// arguments as the filter passed them, for the developer of another host.
//
//   # trace of 'letter.spt', 1324 bytes
//   SOSectionTypeSet(0)
//   -- chunk 0 at 0
//   SOTabStopAdd(type 1, char 0, fill 0, pos 720)
//   SOCharOut(0x44) 'D'
//   SOCharOutEx(0x4c, 6) 'L'
//   SOBreakOut(1, 0) -> 1
//
// Characters are shown in hex, followed by their glyph in the document's
// code page (quoted and escaped, so no byte can break a line); every other
// argument in decimal.  SOBreakOut shows the host's answer.  The format is
// stable: tests keep golden traces of the sample documents.
#include "call_list.h"
#include "escape.h"

namespace sc {
namespace {

class TraceRenderer final : public CallList<TraceRenderer> {
public:
    explicit TraceRenderer(const RenderContext &c) : CallList(c.decoder), out_(c.out) {}

    void begin_document(const DocumentInfo &d) noexcept override {
        out_.write("# trace of '");
        trace_escape(d.name, out_);
        out_.write("', ");
        out_.udec(d.size);
        out_.write(d.size == 1 ? " byte" : " bytes");
        if (d.single_chunk) out_.write(", one chunk");
        out_.put('\n');
    }
    void begin_chunk(const ChunkInfo &c) noexcept override {
        out_.write("-- chunk ");
        out_.udec(c.number);
        out_.write(" at ");
        out_.udec(c.position);
        out_.put('\n');
    }

    void write(const Call &call) noexcept {
        out_.write(call.routine.name);
        out_.put('(');
        if (call.routine.shape == ArgShape::tab_stop) {
            const TabStopRec &s = *call.stop;
            out_.write("type ");
            out_.dec(s.type);
            out_.write(", char ");
            character(s.character);
            glyph(s.character);
            out_.write(", fill ");
            out_.dec(s.fill);
            out_.write(", pos ");
            out_.dec(s.position);
        }
        const bool has_character = call.routine.shape == ArgShape::character;
        for (size_t i = 0; i < call.count; ++i) {
            if (i > 0) out_.write(", ");
            if (i == 0 && has_character) character(call.args[0]);
            else out_.dec(call.args[i]);
        }
        out_.put(')');
        if (has_character) glyph(call.args[0]);
        if (call.routine.shape == ArgShape::break_out) {
            out_.write(" -> ");
            out_.dec(call.answer);
        }
        out_.put('\n');
    }

private:
    // A character value: 0xNN for a byte, decimal for anything else.
    void character(VwWord c) noexcept {
        if (c > 0 && c <= 0xFF) {
            out_.write("0x");
            out_.hex2(unsigned(c));
        } else {
            out_.dec(c);
        }
    }
    void glyph(VwWord c) noexcept {
        std::string_view g = glyph_of(c);
        if (g.empty()) return;
        out_.write(" '");
        trace_escape(g, out_);
        out_.put('\'');
    }

    Output &out_;
};

}  // namespace

std::unique_ptr<Renderer> make_trace_renderer(const RenderContext &c) {
    return std::make_unique<TraceRenderer>(c);
}

}  // namespace sc
