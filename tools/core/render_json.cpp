// SPDX-License-Identifier: Apache-2.0
// --to json: the calls of --to trace as JSON Lines, one object a line.
//
//   {"event":"document","name":"letter.spt","path":"examples/letter.spt","size":1324}
//   {"call":"SOSectionTypeSet","args":[0]}
//   {"event":"chunk","chunk":0,"position":0,"save":"00000000ffffffff..."}
//   {"call":"SOCharOut","args":[68],"text":"D"}
//   {"call":"SOTabStopAdd","stop":{"type":1,"character":0,"fill":0,"position":720}}
//   {"call":"SOBreakOut","args":[1,0],"answer":1}
//   {"event":"end"}
//
// With --chunks, one object a chunk:
//
//   {"chunk":0,"position":0,"breaks":1,"save":"00000000ffffffff..."}
//
// "text" is the character's UTF-8 in the document's code page (absent for
// a code page that needs several bytes for one character).  Strings are
// escaped so that any document or file name gives valid JSON.
#include "call_list.h"
#include "escape.h"

namespace sc {
namespace {

class JsonRenderer final : public CallList<JsonRenderer> {
public:
    explicit JsonRenderer(const RenderContext &c) : CallList(c.decoder), out_(c.out) {}

    void begin_document(const DocumentInfo &d) noexcept override {
        out_.write("{\"event\":\"document\",\"name\":\"");
        json_escape(d.name, out_);
        out_.write("\",\"path\":\"");
        json_escape(d.path, out_);
        out_.write("\",\"size\":");
        out_.udec(d.size);
        out_.write("}\n");
    }
    void end_document() noexcept override { out_.write("{\"event\":\"end\"}\n"); }
    void begin_chunk(const ChunkInfo &c) noexcept override {
        out_.write("{\"event\":\"chunk\",");
        chunk_fields(c, nullptr, out_);
    }

    // --chunks: one object a chunk, no header line.
    void begin_chunk_index(const DocumentInfo &, Output &) noexcept override {}
    void chunk_index_entry(const ChunkInfo &c, uint32_t breaks, Output &out) noexcept override {
        out.put('{');
        chunk_fields(c, &breaks, out);
    }

    void write(const Call &call) noexcept {
        out_.write("{\"call\":\"");
        out_.write(call.routine.name);
        if (call.routine.shape == ArgShape::tab_stop) {
            const TabStopRec &s = *call.stop;
            out_.write("\",\"stop\":{\"type\":");
            out_.dec(s.type);
            out_.write(",\"character\":");
            out_.dec(s.character);
            out_.write(",\"fill\":");
            out_.dec(s.fill);
            out_.write(",\"position\":");
            out_.dec(s.position);
            out_.write("}}\n");
            return;
        }
        out_.write("\",\"args\":[");
        for (size_t i = 0; i < call.count; ++i) {
            if (i > 0) out_.put(',');
            out_.dec(call.args[i]);
        }
        out_.put(']');
        if (call.routine.shape == ArgShape::character) text(call.args[0]);
        if (call.routine.shape == ArgShape::break_out) {
            out_.write(",\"answer\":");
            out_.dec(call.answer);
        }
        out_.write("}\n");
    }

private:
    // "chunk", "position", "breaks" if given, "save" and the closing brace.
    static void chunk_fields(const ChunkInfo &c, const uint32_t *breaks, Output &out) noexcept {
        out.write("\"chunk\":");
        out.udec(c.number);
        out.write(",\"position\":");
        out.udec(c.position);
        if (breaks != nullptr) {
            out.write(",\"breaks\":");
            out.udec(*breaks);
        }
        out.write(",\"save\":\"");
        const auto *bytes = reinterpret_cast<const unsigned char *>(&c.save);
        for (size_t i = 0; i < sizeof c.save; ++i) out.hex2(bytes[i]);
        out.write("\"}\n");
    }
    void text(VwWord c) noexcept {
        std::string_view g = glyph_of(c);
        if (g.empty()) return;
        out_.write(",\"text\":\"");
        json_escape(g, out_);
        out_.put('"');
    }

    Output &out_;
};

}  // namespace

std::unique_ptr<Renderer> make_json_renderer(const RenderContext &c) {
    return std::make_unique<JsonRenderer>(c);
}

}  // namespace sc
