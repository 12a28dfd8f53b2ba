// SPDX-License-Identifier: Apache-2.0
// --to text --width N: paragraphs filled into lines within their indents,
// driven call by call (one row per case: the indents, the width, the
// paragraphs, the lines).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding.h"
#include "renderer.h"
#include "test_output.h"

namespace sc {
namespace {

// Lets the rows give indents in columns, while the renderer is called with twips.
constexpr VwWord kColumn = VW_TWIPS_PER_COLUMN;

// The indents hold for all paragraphs of a row. With left 2, right 3, first 2 and width 20, the
// first line starts after 4 columns and must end by column 17: three words reach 15, and a fourth
// would reach 19.
struct WrapRow {
    const char *name;
    VwWord left, right, first;  // twips, as SOParaIndentsSet gives them
    uint32_t width;
    std::vector<std::string> paragraphs;  // '\t' is a tab
    const char *lines;
};

// clang-format off
const WrapRow kWrapRows[] = {
    {"lines fill up to the width",
     0, 0, 0, 20, {"one two three four five six"},
     "one two three four\nfive six\n"},
    {"the first line after the left and first-line indents, the others after the left, "
     "all ending by the width less the right indent",
     2 * kColumn, 3 * kColumn, 2 * kColumn, 20, {"aaa bbb ccc ddd eee fff"},
     "    aaa bbb ccc\n  ddd eee fff\n"},
    {"a word wider than its line stands alone",
     0, 0, 0, 10, {"a abcdefghijklmno b"},
     "a\nabcdefghijklmno\nb\n"},
    {"spaces inside a line stay, those at a break go",
     0, 0, 0, 10, {"a  b   c", "aaaa   bbbbbb"},
     "a  b   c\naaaa\nbbbbbb\n"},
    {"a tab counts to the next multiple of 8",
     0, 0, 0, 10, {"ab\tcd ef"},
     "ab\tcd\nef\n"},
    {"an empty paragraph is an empty line",
     0, 0, 0, 10, {"a", "", "b"},
     "a\n\nb\n"},
    {"spaces that open a paragraph are its first line's",
     0, 0, 0, 6, {"  ab cd"},
     "  ab\ncd\n"},
    {"negative indents count as none",
     -10 * kColumn, -2 * kColumn, -kColumn, 8, {"aa bb cc dd"},
     "aa bb cc\ndd\n"},
    {"a character is a column, whatever its bytes",
     0, 0, 0, 7, {"\x81\x81\x81 \x81\x81\x81 x"},
     "\xC3\xBC\xC3\xBC\xC3\xBC \xC3\xBC\xC3\xBC\xC3\xBC\nx\n"},
};
// clang-format on

std::string wrapped(const WrapRow &row) {
    TestOutput out;
    // The code page decides what a byte above 0x7F becomes: 0x81 is ü, two bytes in UTF-8 but one
    // column.
    Decoder decoder(Encoding::cp437());
    RenderOptions options;
    options.width = row.width;
    auto r = make_wrapped_text_renderer({out.out, decoder, options});
    r->begin_document(DocumentInfo{"doc", "doc", 0, false});
    // Set once, before any text, and not repeated between paragraphs.
    r->para_indents_set(row.left, row.right, row.first);
    for (const std::string &p : row.paragraphs) {
        // A tab goes in as a special character, the rest as character codes. The cast through
        // unsigned char keeps 0x81 at 129 where char is signed, instead of -127.
        for (char c : p) {
            if (c == '\t') r->special_char_out(SO_SPECIAL_TAB, 0);
            else r->char_out(VwWord(static_cast<unsigned char>(c)));
        }
        // The last paragraph gets its break too, so the end of file below meets an empty line and
        // must not add another one.
        r->break_out(SO_BREAK_PARAGRAPH, 0, BreakInfo{0, false, false});
    }
    r->break_out(SO_BREAK_EOF, 0, BreakInfo{0, false, false});
    r->end_document();
    return out.text();
}

TEST(TextWrap, FillsParagraphsWithinTheirIndents) {
    // The row's name is printed on a mismatch, and the loop goes on to the other rows.
    for (const WrapRow &row : kWrapRows) EXPECT_EQ(wrapped(row), row.lines) << row.name;
}

}  // namespace
}  // namespace sc
