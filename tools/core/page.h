// SPDX-License-Identifier: Apache-2.0
// The page that the outputs which lay a document out (HTML, and the
// editable word-processor documents) set it on, and the font they set it
// in: one place for both, so that every output shows the same page.
//
// The format measures in character columns of 1/10 inch and lines of 240
// twips (1/6 inch): the documents were written for ten characters and six
// lines to the inch, on US Letter paper with 1-inch margins, which leaves
// the 65-column (6.5-inch) line of the default ruler.
#ifndef SPT_HOST_PAGE_H
#define SPT_HOST_PAGE_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "vs_spt.h"

namespace sc {

// Lengths of the page in twips (1/1440 inch).
inline constexpr int32_t kPageWidthTwips = 12240;   // 8.5 inches
inline constexpr int32_t kPageHeightTwips = 15840;  // 11 inches
inline constexpr int32_t kPageMarginTwips = 1440;   // 1 inch on every side
inline constexpr int32_t kTextWidthTwips = kPageWidthTwips - 2 * kPageMarginTwips;
static_assert(kTextWidthTwips == VW_LINE_TWIPS, "Letter holds the format's 65-column line");
inline constexpr int32_t kColumnTwips = VW_TWIPS_PER_COLUMN;  // one character of the format

// The lines of a paragraph, the same in every output.  Indents are twips
// from the ends of the 65-column text line (the right one from its right
// end), as the filter reports them.
//
// Every line holds at least two columns: a ruler whose line has no width
// (L0,R0) or less than none (L60,R20), or a first-line indent that starts
// the first line at or past the right margin, would leave a word processor
// no room for a character, and one of them then never finishes its layout;
// it does the same on a line of one column that a character and a hard
// hyphen after it (which it never breaks between) must share.  Where the
// right end of the line stands less than two columns to the right of where
// the paragraph's lines start (the left indent, and the left indent plus
// the first-line indent), the right end moves to two columns past the
// later of the two: the right indent is reduced.
inline constexpr int32_t kMinLineTwips = 2 * kColumnTwips;

inline int32_t laid_out_right_indent(int32_t left, int32_t right, int32_t first) {
    const int64_t start = std::max<int64_t>(left, int64_t(left) + first);
    const int64_t end = int64_t(kTextWidthTwips) - right;
    if (end >= start + kMinLineTwips) return right;
    return int32_t(int64_t(kTextWidthTwips) - (start + kMinLineTwips));
}

// Where the lines of a paragraph of this format end, twips from the left
// end of the text line.
inline int64_t line_end(int32_t left, int32_t right, int32_t first) {
    return int64_t(kTextWidthTwips) - laid_out_right_indent(left, right, first);
}

// The sheet holds the widest line that any format of the document sets
// (line_end, over every format the filter reports): Letter, with its
// 6.5-inch line between 1-inch margins, unless a line is wider; then the
// sheet is as much wider as that line, with the same margins and height.
// The outputs write the page after the text (the HTML page overrides its
// Letter sheet at the end), so a document is still written as it is read.
inline int64_t sheet_text_width(int64_t widest_line_end) {
    return std::max<int64_t>(kTextWidthTwips, widest_line_end);
}
inline int64_t sheet_width(int64_t widest_line_end) {
    return sheet_text_width(widest_line_end) + 2 * kPageMarginTwips;
}
// A right indent (from the right end of the 65-column line) as an indent
// from the right margin of that sheet, as a word processor measures it.
inline int64_t sheet_right_indent(int32_t right, int64_t widest_line_end) {
    return int64_t(right) + sheet_text_width(widest_line_end) - kTextWidthTwips;
}

// The font a document is set in (--font).
enum class FontChoice {
    columns,       // the document's own grid: a monospaced face whose
                   // advance is exactly one column (1/10 inch)
    proportional,  // a proportional serif face, for reading
};

struct PageFont {
    FontChoice choice;
    const char *option;       // value of --font
    const char *family;       // the face asked for first
    const char *fallbacks;    // CSS list of faces of the same metrics, then
                              // the generic family
    const char *alternative;  // the face of the same metrics that a word
                              // processor without the first is told of
    int half_points;          // size in half points (24: 12pt)
    bool monospaced;
};

inline constexpr PageFont kPageFonts[] = {
    // Liberation Mono's advance is 0.6 em: 7.2pt, one column, at 12pt.
    {FontChoice::columns, "columns", "Liberation Mono",
     "\"Liberation Mono\",\"Cousine\",\"Courier New\",monospace", "Courier New", 24, true},
    {FontChoice::proportional, "proportional", "Liberation Serif",
     "\"Liberation Serif\",\"Tinos\",\"Times New Roman\",Times,serif", "Times New Roman", 22,
     false},
};

// The language the editable documents carry for spelling (--lang): a
// language tag, a language of two or three letters and a region of two
// letters or three digits.
inline constexpr char kDefaultLanguage[] = "en-US";

// Whether tag is such a language tag ("de", "de-CH", "es-419").
inline bool valid_language(std::string_view tag) {
    auto letters = [](std::string_view s) {
        for (char c : s)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
        return true;
    };
    auto digits = [](std::string_view s) {
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    const size_t dash = tag.find('-');
    std::string_view language = tag.substr(0, dash);
    if (language.size() < 2 || language.size() > 3 || !letters(language)) return false;
    if (dash == std::string_view::npos) return true;
    std::string_view region = tag.substr(dash + 1);
    return (region.size() == 2 && letters(region)) || (region.size() == 3 && digits(region));
}

inline const PageFont &page_font(FontChoice choice) {
    for (const PageFont &f : kPageFonts)
        if (f.choice == choice) return f;
    return kPageFonts[0];
}

inline const PageFont *find_page_font(std::string_view option) {
    for (const PageFont &f : kPageFonts)
        if (option == f.option) return &f;
    return nullptr;
}

// "columns, proportional", for messages.
inline std::string page_font_names() {
    std::string names;
    for (const PageFont &f : kPageFonts) {
        if (!names.empty()) names += ", ";
        names += f.option;
    }
    return names;
}

}  // namespace sc

#endif
