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
#include "escape.h"
#include "renderer.h"

namespace sc {
namespace {

class TraceRenderer final : public Renderer {
public:
    explicit TraceRenderer(const RenderContext &c) : out_(c.out), decoder_(c.decoder) {}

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

    void char_out(VwWord c) noexcept override {
        out_.write("SOCharOut(");
        character(c);
        out_.put(')');
        glyph(c);
        out_.put('\n');
    }
    void char_out_ex(VwWord c, VwWord type) noexcept override {
        out_.write("SOCharOutEx(");
        character(c);
        out_.write(", ");
        out_.dec(type);
        out_.put(')');
        glyph(c);
        out_.put('\n');
    }
    void special_char_out(VwWord kind, VwWord arg) noexcept override { call("SOSpecialCharOut", {kind, arg}); }
    void char_attr_set(VwWord code, VwWord state) noexcept override { call("SOCharAttrSet", {code, state}); }
    void para_align_set(VwWord code) noexcept override { call("SOParaAlignSet", {code}); }
    void para_indents_set(VwWord l, VwWord r, VwWord f) noexcept override { call("SOParaIndentsSet", {l, r, f}); }
    void tab_stops_begin() noexcept override { out_.write("SOTabStopsBegin()\n"); }
    void tab_stops_end() noexcept override { out_.write("SOTabStopsEnd()\n"); }
    void tab_stop_add(const TabStopRec &s) noexcept override {
        out_.write("SOTabStopAdd(type ");
        out_.dec(s.type);
        out_.write(", char ");
        character(s.character);
        if (s.character >= 0x20 && s.character <= 0xFF) glyph(s.character);
        out_.write(", fill ");
        out_.dec(s.fill);
        out_.write(", pos ");
        out_.dec(s.position);
        out_.write(")\n");
    }
    void para_margins_set(VwWord l, VwWord r) noexcept override { call("SOParaMarginsSet", {l, r}); }
    void break_out(VwWord type, VwWord arg, const BreakInfo &info) noexcept override {
        out_.write("SOBreakOut(");
        out_.dec(type);
        out_.write(", ");
        out_.dec(arg);
        out_.write(") -> ");
        out_.dec(info.answer);
        out_.put('\n');
    }
    void section_type_set(VwWord type) noexcept override { call("SOSectionTypeSet", {type}); }
    void para_spacing_set(VwWord a, VwWord s, VwWord c, VwWord d) noexcept override {
        call("SOParaSpacingSet", {a, s, c, d});
    }

private:
    void call(const char *name, std::initializer_list<VwWord> args) noexcept {
        out_.write(name);
        out_.put('(');
        bool first = true;
        for (VwWord a : args) {
            if (!first) out_.write(", ");
            out_.dec(a);
            first = false;
        }
        out_.write(")\n");
    }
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
        if (c < 0x20 || c > 0xFF) return;
        std::string_view g = decoder_.glyph(uint8_t(c));
        if (g.empty()) return;
        out_.write(" '");
        trace_escape(g, out_);
        out_.put('\'');
    }

    Output &out_;
    Decoder &decoder_;
};

}  // namespace

std::unique_ptr<Renderer> make_trace_renderer(const RenderContext &c) {
    return std::make_unique<TraceRenderer>(c);
}

}  // namespace sc
