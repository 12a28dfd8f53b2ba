// SPDX-License-Identifier: Apache-2.0
// The renderers, fed output calls directly: one row per call or sequence,
// with the lines it must give.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>

#include "renderer.h"
#include "test_output.h"

namespace sc {
namespace {

using Calls = std::function<void(Renderer &)>;

// Runs the calls on a new renderer of the named format and returns the text written. The output,
// decoder and options are declared before the renderer, so they are destroyed after it. text()
// flushes and reads the file while the renderer still exists, so nothing its destructor might
// write would show in the result. No document is begun or ended here: a row that needs that makes
// the calls itself. The format must be one find_format() knows, as its result is used without a
// check.
std::string render(const char *format, const Calls &calls, bool hidden = false) {
    TestOutput out;
    Decoder decoder(Encoding::cp437());
    RenderOptions options;
    options.hidden = hidden;
    // hidden is set before this, so the renderer is made with the row's final options.
    auto r = find_format(format)->make(RenderContext{out.out, decoder, options});
    calls(*r);
    return out.text();
}

// The first value is the answer the trace prints after the arrow, 1 here and 0 in kGoOn.
const BreakInfo kStop{1, true, false};
const BreakInfo kGoOn{0, false, false};
// Differs from kStop in the last flag alone. With it, a paragraph break on an empty line adds no
// line to the text, while one after text still ends that line.
const BreakInfo kRulerEnd{1, true, true};

// One sequence of calls with the output of both formats, so that trace and json are held to the
// same input.
struct Row {
    const char *name;
    Calls calls;
    const char *trace;
    const char *json;
};

const Row kRows[] = {
    {"character with its glyph", [](Renderer &r) { r.char_out(0x41); }, "SOCharOut(0x41) 'A'\n",
     "{\"call\":\"SOCharOut\",\"args\":[65],\"text\":\"A\"}\n"},
    {"code page character", [](Renderer &r) { r.char_out(0x82); }, "SOCharOut(0x82) 'é'\n",
     "{\"call\":\"SOCharOut\",\"args\":[130],\"text\":\"é\"}\n"},
    {"quote and backslash",
     [](Renderer &r) {
         // Each format escapes its own delimiter and the backslash: the trace escapes the single
         // quote and leaves the double quote as it is, JSON does the reverse.
         r.char_out('\'');
         r.char_out('\\');
         r.char_out('"');
     },
     "SOCharOut(0x27) '\\''\nSOCharOut(0x5c) '\\\\'\nSOCharOut(0x22) '\"'\n",
     "{\"call\":\"SOCharOut\",\"args\":[39],\"text\":\"'\"}\n"
     "{\"call\":\"SOCharOut\",\"args\":[92],\"text\":\"\\\\\"}\n"
     "{\"call\":\"SOCharOut\",\"args\":[34],\"text\":\"\\\"\"}\n"},
    {"typed character", [](Renderer &r) { r.char_out_ex(0x4C, 6); }, "SOCharOutEx(0x4c, 6) 'L'\n",
     "{\"call\":\"SOCharOutEx\",\"args\":[76,6],\"text\":\"L\"}\n"},
    {"value outside the byte range",
     [](Renderer &r) {
         // Neither value gets a glyph: the trace ends after the call and the JSON has no text key.
         // The negative value is printed in decimal, 0x1F in hex.
         r.char_out(-1);
         r.char_out(0x1F);
     },
     "SOCharOut(-1)\nSOCharOut(0x1f)\n",
     "{\"call\":\"SOCharOut\",\"args\":[-1]}\n{\"call\":\"SOCharOut\",\"args\":[31]}\n"},
    {"special character", [](Renderer &r) { r.special_char_out(4, 1); }, "SOSpecialCharOut(4, 1)\n",
     "{\"call\":\"SOSpecialCharOut\",\"args\":[4,1]}\n"},
    {"attribute", [](Renderer &r) { r.char_attr_set(13, 0); }, "SOCharAttrSet(13, 0)\n",
     "{\"call\":\"SOCharAttrSet\",\"args\":[13,0]}\n"},
    {"indents, negative", [](Renderer &r) { r.para_indents_set(1440, -720, 0); },
     "SOParaIndentsSet(1440, -720, 0)\n",
     "{\"call\":\"SOParaIndentsSet\",\"args\":[1440,-720,0]}\n"},
    {"tab stop list",
     [](Renderer &r) {
         // One record serves all three stops, so each step sets all four fields again before
         // adding it.
         TabStopRec s{};
         r.tab_stops_begin();
         // A printable character is traced in hex with its glyph, 0x2e '.', while the 0 and -1 of
         // the next stops are plain decimals. The positions 1440, -144 and 720 come out in the
         // order of the calls, not sorted.
         s.type = 4, s.character = '.', s.fill = 0x20, s.position = 1440;
         r.tab_stop_add(s);
         s.type = 1, s.character = 0, s.fill = 0, s.position = -144;
         r.tab_stop_add(s);
         s.type = 4, s.character = -1, s.fill = 0x20, s.position = 720;
         r.tab_stop_add(s);
         r.tab_stops_end();
     },
     "SOTabStopsBegin()\n"
     "SOTabStopAdd(type 4, char 0x2e '.', fill 32, pos 1440)\n"
     "SOTabStopAdd(type 1, char 0, fill 0, pos -144)\n"
     "SOTabStopAdd(type 4, char -1, fill 32, pos 720)\n"
     "SOTabStopsEnd()\n",
     "{\"call\":\"SOTabStopsBegin\",\"args\":[]}\n"
     "{\"call\":\"SOTabStopAdd\",\"stop\":{\"type\":4,\"character\":46,\"fill\":32,\"position\":1440}}\n"
     "{\"call\":\"SOTabStopAdd\",\"stop\":{\"type\":1,\"character\":0,\"fill\":0,\"position\":-144}}\n"
     "{\"call\":\"SOTabStopAdd\",\"stop\":{\"type\":4,\"character\":-1,\"fill\":32,\"position\":720}}\n"
     "{\"call\":\"SOTabStopsEnd\",\"args\":[]}\n"},
    {"margins, spacing, alignment, section",
     [](Renderer &r) {
         r.para_margins_set(0, 9360);
         r.para_spacing_set(3, 480, 0, 0);
         r.para_align_set(3);
         r.section_type_set(0);
     },
     "SOParaMarginsSet(0, 9360)\nSOParaSpacingSet(3, 480, 0, 0)\nSOParaAlignSet(3)\nSOSectionTypeSet(0)\n",
     "{\"call\":\"SOParaMarginsSet\",\"args\":[0,9360]}\n"
     "{\"call\":\"SOParaSpacingSet\",\"args\":[3,480,0,0]}\n"
     "{\"call\":\"SOParaAlignSet\",\"args\":[3]}\n"
     "{\"call\":\"SOSectionTypeSet\",\"args\":[0]}\n"},
    {"breaks with the host's answer",
     [](Renderer &r) {
         // The same break is given with both answers, which shows that the number after the arrow
         // comes from the BreakInfo and not from the kind of break.
         r.break_out(1, 0, kGoOn);
         r.break_out(1, 0, kStop);
         r.break_out(2, 0, kGoOn);
     },
     "SOBreakOut(1, 0) -> 0\nSOBreakOut(1, 0) -> 1\nSOBreakOut(2, 0) -> 0\n",
     "{\"call\":\"SOBreakOut\",\"args\":[1,0],\"answer\":0}\n"
     "{\"call\":\"SOBreakOut\",\"args\":[1,0],\"answer\":1}\n"
     "{\"call\":\"SOBreakOut\",\"args\":[2,0],\"answer\":0}\n"},
    {"document and chunk markers",
     [](Renderer &r) {
         // Path and name differ, and both hold quotes: the trace shows the name alone, JSON shows
         // both, each with its own escapes.
         r.begin_document(DocumentInfo{"dir/a\"b'.spt", "a\"b'.spt", 12, false});
         // The JSON dumps the record's bytes in hex, so the fields not set below must be zero for
         // the expected string to hold.
         SptSave save{};
         // Comes out as 07000000, low byte first; the -1 in the next field gives ffffffff.
         save.chunkPos = 7;
         save.rulerPos = -1;
         r.begin_chunk(ChunkInfo{3, 7, save});
         // Adds an end event to the JSON and nothing to the trace.
         r.end_document();
     },
     "# trace of 'a\"b\\'.spt', 12 bytes\n-- chunk 3 at 7\n",
     "{\"event\":\"document\",\"name\":\"a\\\"b'.spt\",\"path\":\"dir/a\\\"b'.spt\",\"size\":12}\n"
     "{\"event\":\"chunk\",\"chunk\":3,\"position\":7,\"save\":"
     "\"07000000ffffffff00000000000000000000000000000000000000000000000000000000\"}\n"
     "{\"event\":\"end\"}\n"},
};

TEST(Trace, OneLinePerCall) {
    for (const auto &row : kRows) EXPECT_EQ(render("trace", row.calls), row.trace) << row.name;
}

TEST(Json, OneObjectPerCall) {
    for (const auto &row : kRows) EXPECT_EQ(render("json", row.calls), row.json) << row.name;
}

// Like Row, for the text format alone, with the hidden option as part of the case.
struct TextRow {
    const char *name;
    Calls calls;
    bool hidden;
    const char *text;
};

const TextRow kTextRows[] = {
    {"one line per paragraph",
     [](Renderer &r) {
         r.char_out('a');
         r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
         // The line is empty by now, so this break gives the blank line between a and b.
         r.break_out(SO_BREAK_PARAGRAPH, 0, kGoOn);
         r.char_out('b');
         // The end of the file also ends the line that holds b, hence the last newline.
         r.break_out(SO_BREAK_EOF, 0, kGoOn);
     },
     false, "a\n\nb\n"},
    {"special characters",
     [](Renderer &r) {
         // Five kinds go in and four characters come out: 9 is not one the text renderer writes,
         // and it is dropped without a placeholder.
         for (int kind : {SO_SPECIAL_TAB, SO_SPECIAL_HARD_HYPHEN, SO_SPECIAL_PAGE_BREAK,
                          SO_SPECIAL_HARD_SPACE, 9})
             r.special_char_out(kind, 1);
         r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
     },
     false, "\t-\f\u00A0\n"},
    {"hidden text and ruler echo left out",
     [](Renderer &r) {
         // No break and no end_document() follows, so the expected text has no newline.
         r.char_out('a');
         r.char_out_ex('h', SO_CHARTYPE_HIDDEN);
         r.char_out_ex(32, SO_CHARTYPE_BLANK);
         r.char_out('b');
     },
     false, "ab"},
    {"hidden text and ruler echo with --hidden",
     [](Renderer &r) {
         r.char_out('a');
         r.char_out_ex('h', SO_CHARTYPE_HIDDEN);
         r.char_out_ex(32, SO_CHARTYPE_BLANK);
         r.char_out('b');
     },
     true, "ah b"},
    {"ruler on a line of its own leaves no line",
     [](Renderer &r) {
         r.char_out('a');
         r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
         // The line is empty here. With kStop this would leave a blank line between a and b.
         r.break_out(SO_BREAK_PARAGRAPH, 0, kRulerEnd);
         r.char_out('b');
         // Closes the line still open after b, which gives the final newline.
         r.end_document();
     },
     false, "a\nb\n"},
    {"paragraph of hidden text only leaves no line, an empty one stays",
     [](Renderer &r) {
         // Hidden text is dropped, yet the break after it must not count as an empty paragraph.
         // Only the second break, with nothing at all before it, gives the blank line.
         r.char_out_ex('h', SO_CHARTYPE_HIDDEN);
         r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
         r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
         r.char_out('b');
         r.char_out_ex('h', SO_CHARTYPE_HIDDEN);
         r.break_out(SO_BREAK_PARAGRAPH, 0, kStop);
     },
     false, "\nb\n"},
    {"ruler after text ends the line",
     [](Renderer &r) {
         r.char_out('a');
         r.break_out(SO_BREAK_PARAGRAPH, 0, kRulerEnd);
         r.char_out('b');
         r.end_document();
     },
     false, "a\nb\n"},
    {"code page characters to UTF-8",
     [](Renderer &r) {
         // 0x7F is a printable character in this code page, unlike in ASCII, so it must come out
         // as a glyph.
         for (int c : {0x82, 0xE1, 0x7F, 0xB0}) r.char_out(c);
     },
     false, "éß⌂░"},
};

// The routines a renderer ignores follow from the methods it overrides.
struct CharactersOnly final : Renderer {
    // The empty body is enough: overriding the method is what takes the routine out of the ignored
    // set.
    void char_out(VwWord) noexcept override {}
};
// Checked when the test is compiled. The base class overrides nothing, so this is the full set of
// routines that can be ignored.
static_assert(std::popcount(ignored_routines<Renderer>()) == 13);
static_assert(ignored_routines<CharactersOnly>() ==
              (ignored_routines<Renderer>() & ~routine_bit(SO_CHAROUT)));

TEST(Text, Lines) {
    for (const auto &row : kTextRows)
        EXPECT_EQ(render("text", row.calls, row.hidden), row.text) << row.name;
}

TEST(Formats, Table) {
#if SC_HAVE_ZIP
    // The names are compared as one string, so their order is checked too; odt and docx are there
    // only in a build with zip support.
    EXPECT_EQ(format_names(), "text, trace, json, html, odt, docx");
#else
    EXPECT_EQ(format_names(), "text, trace, json, html");
#endif
    EXPECT_EQ(find_format("pdf"), nullptr);
    // The extension is a field of its own and need not equal the format's name.
    EXPECT_STREQ(find_format("json")->extension, "jsonl");
}

}  // namespace
}  // namespace sc
