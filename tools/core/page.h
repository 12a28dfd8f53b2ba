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

// The font a document is set in (--font).
enum class FontChoice {
    columns,       // the document's own grid: a monospaced face whose
                   // advance is exactly one column (1/10 inch)
    proportional,  // a proportional serif face, for reading
};

struct PageFont {
    FontChoice choice;
    const char *option;     // value of --font
    const char *family;     // the face asked for first
    const char *fallbacks;  // CSS list of faces of the same metrics, then
                            // the generic family
    int half_points;        // size in half points (24: 12pt)
    bool monospaced;
};

inline constexpr PageFont kPageFonts[] = {
    // Liberation Mono's advance is 0.6 em: 7.2pt, one column, at 12pt.
    {FontChoice::columns, "columns", "Liberation Mono",
     "\"Liberation Mono\",\"Cousine\",\"Courier New\",monospace", 24, true},
    {FontChoice::proportional, "proportional", "Liberation Serif",
     "\"Liberation Serif\",\"Tinos\",\"Times New Roman\",Times,serif", 22, false},
};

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
