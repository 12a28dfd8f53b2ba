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
// "text" is the character's UTF-8 in the document's code page (absent for
// a code page that needs several bytes for one character).  Strings are
// escaped so that any document or file name gives valid JSON.
#include "escape.h"
#include "renderer.h"

namespace sc {
namespace {

class JsonRenderer final : public Renderer {
public:
    explicit JsonRenderer(const RenderContext &c) : out_(c.out), decoder_(c.decoder) {}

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
        out_.write("{\"event\":\"chunk\",\"chunk\":");
        out_.udec(c.number);
        out_.write(",\"position\":");
        out_.udec(c.position);
        out_.write(",\"save\":\"");
        const auto *bytes = reinterpret_cast<const unsigned char *>(&c.save);
        for (size_t i = 0; i < sizeof c.save; ++i) out_.hex2(bytes[i]);
        out_.write("\"}\n");
    }

    void char_out(VwWord c) noexcept override {
        begin("SOCharOut", {c});
        text(c);
        out_.write("}\n");
    }
    void char_out_ex(VwWord c, VwWord type) noexcept override {
        begin("SOCharOutEx", {c, type});
        text(c);
        out_.write("}\n");
    }
    void special_char_out(VwWord kind, VwWord arg) noexcept override { call("SOSpecialCharOut", {kind, arg}); }
    void char_attr_set(VwWord code, VwWord state) noexcept override { call("SOCharAttrSet", {code, state}); }
    void para_align_set(VwWord code) noexcept override { call("SOParaAlignSet", {code}); }
    void para_indents_set(VwWord l, VwWord r, VwWord f) noexcept override { call("SOParaIndentsSet", {l, r, f}); }
    void tab_stops_begin() noexcept override { call("SOTabStopsBegin", {}); }
    void tab_stops_end() noexcept override { call("SOTabStopsEnd", {}); }
    void tab_stop_add(const TabStopRec &s) noexcept override {
        out_.write("{\"call\":\"SOTabStopAdd\",\"stop\":{\"type\":");
        out_.dec(s.type);
        out_.write(",\"character\":");
        out_.dec(s.character);
        out_.write(",\"fill\":");
        out_.dec(s.fill);
        out_.write(",\"position\":");
        out_.dec(s.position);
        out_.write("}}\n");
    }
    void para_margins_set(VwWord l, VwWord r) noexcept override { call("SOParaMarginsSet", {l, r}); }
    void break_out(VwWord type, VwWord arg, const BreakInfo &info) noexcept override {
        begin("SOBreakOut", {type, arg});
        out_.write(",\"answer\":");
        out_.dec(info.answer);
        out_.write("}\n");
    }
    void section_type_set(VwWord type) noexcept override { call("SOSectionTypeSet", {type}); }
    void para_spacing_set(VwWord a, VwWord s, VwWord c, VwWord d) noexcept override {
        call("SOParaSpacingSet", {a, s, c, d});
    }

private:
    void begin(const char *name, std::initializer_list<VwWord> args) noexcept {
        out_.write("{\"call\":\"");
        out_.write(name);
        out_.write("\",\"args\":[");
        bool first = true;
        for (VwWord a : args) {
            if (!first) out_.put(',');
            out_.dec(a);
            first = false;
        }
        out_.put(']');
    }
    void call(const char *name, std::initializer_list<VwWord> args) noexcept {
        begin(name, args);
        out_.write("}\n");
    }
    void text(VwWord c) noexcept {
        if (c < 0x20 || c > 0xFF) return;
        std::string_view g = decoder_.glyph(uint8_t(c));
        if (g.empty()) return;
        out_.write(",\"text\":\"");
        json_escape(g, out_);
        out_.put('"');
    }

    Output &out_;
    Decoder &decoder_;
};

}  // namespace

std::unique_ptr<Renderer> make_json_renderer(const RenderContext &c) {
    return std::make_unique<JsonRenderer>(c);
}

}  // namespace sc
