// SPDX-License-Identifier: Apache-2.0
// The character attributes that the outputs show, and how each output
// writes them: one table read by the HTML page and by the editable
// word-processor documents (ODT, DOCX), so that every output marks the
// same characters the same way.
//
// Each row is one SOCharAttrSet attribute code.  Its kind says which
// property of the character it sets: two rows of one kind (underline and
// double underline; subscript and superscript, which the filter never
// reports on together) set the same property, and where both are on, the
// word-processor documents take the later row of the table (double
// underline), as they hold one value per property.  The HTML page nests
// the elements of every row that is on, in the order of the rows (first
// row outermost).
#ifndef SPT_HOST_CHAR_ATTRIBUTES_H
#define SPT_HOST_CHAR_ATTRIBUTES_H

#include <cstddef>
#include <string_view>

#include "vs_spt.h"

namespace sc {

enum class AttributeKind { weight, posture, underline, line_through, position };

struct CharAttribute {
    int code;  // SOCharAttrSet attribute code
    AttributeKind kind;
    std::string_view html_open;   // start tag of the run's element
    std::string_view html_close;  // its end tag
    const char *odt;              // attributes of <style:text-properties>
    const char *docx;             // element of <w:rPr>
    const char *rendering;        // what a reader sees
};

inline constexpr CharAttribute kCharAttributes[] = {
    {SO_ATTR_BOLD, AttributeKind::weight, "<b>", "</b>",
     "fo:font-weight=\"bold\" style:font-weight-asian=\"bold\" style:font-weight-complex=\"bold\"",
     "<w:b/>", "bold"},
    {SO_ATTR_ITALIC, AttributeKind::posture, "<i>", "</i>",
     "fo:font-style=\"italic\" style:font-style-asian=\"italic\" style:font-style-complex=\"italic\"",
     "<w:i/>", "italic"},
    {SO_ATTR_UNDERLINE, AttributeKind::underline, "<u>", "</u>",
     "style:text-underline-style=\"solid\" style:text-underline-width=\"auto\" "
     "style:text-underline-color=\"font-color\"",
     "<w:u w:val=\"single\"/>", "underline"},
    {SO_ATTR_DOUBLE_UNDERLINE, AttributeKind::underline, "<u class=\"u2\">", "</u>",
     "style:text-underline-style=\"solid\" style:text-underline-type=\"double\" "
     "style:text-underline-width=\"auto\" style:text-underline-color=\"font-color\"",
     "<w:u w:val=\"double\"/>", "double underline"},
    {SO_ATTR_STRIKE_OUT, AttributeKind::line_through, "<s>", "</s>",
     "style:text-line-through-style=\"solid\" style:text-line-through-type=\"single\"",
     "<w:strike/>", "strike-out (line through)"},
    {SO_ATTR_SUBSCRIPT, AttributeKind::position, "<sub>", "</sub>",
     "style:text-position=\"sub 58%\"", "<w:vertAlign w:val=\"subscript\"/>", "subscript"},
    {SO_ATTR_SUPERSCRIPT, AttributeKind::position, "<sup>", "</sup>",
     "style:text-position=\"super 58%\"", "<w:vertAlign w:val=\"superscript\"/>", "superscript"},
};
inline constexpr size_t kCharAttributeCount = sizeof kCharAttributes / sizeof kCharAttributes[0];

// The bit of an attribute code in a set of attributes (bit i: row i of
// kCharAttributes on); 0 for a code that no output shows.
inline unsigned char_attribute_bit(VwWord code) noexcept {
    for (size_t i = 0; i < kCharAttributeCount; ++i)
        if (kCharAttributes[i].code == code) return 1u << i;
    return 0;
}

// Applies SOCharAttrSet(code, state) to a set of attributes.
// SO_ATTR_CLEARED closes an attribute without naming it (the filter's
// stack entry was cleared at a chunk start): it takes off the one that the
// filter itself clears first, the first that is on in the order below.
inline void apply_char_attribute(unsigned &set, VwWord code, VwWord state) noexcept {
    if (code == SO_ATTR_CLEARED && state == 0) {
        static const int kClearOrder[] = {
            SO_ATTR_BOLD,       SO_ATTR_ITALIC,      SO_ATTR_UNDERLINE, SO_ATTR_DOUBLE_UNDERLINE,
            SO_ATTR_STRIKE_OUT, SO_ATTR_SUPERSCRIPT, SO_ATTR_SUBSCRIPT};
        for (int c : kClearOrder) {
            unsigned bit = char_attribute_bit(c);
            if (set & bit) {
                set &= ~bit;
                return;
            }
        }
        return;
    }
    unsigned bit = char_attribute_bit(code);
    if (state) set |= bit;
    else set &= ~bit;
}

// The row of each kind that a set shows in a word-processor document: the
// last one on.  -1 in a kind with none on.
struct KindRows {
    int row[5] = {-1, -1, -1, -1, -1};
};
inline KindRows rows_by_kind(unsigned set) noexcept {
    KindRows k;
    for (size_t i = 0; i < kCharAttributeCount; ++i)
        if (set & (1u << i)) k.row[int(kCharAttributes[i].kind)] = int(i);
    return k;
}

}  // namespace sc

#endif
