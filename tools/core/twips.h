// SPDX-License-Identifier: Apache-2.0
// Lengths in twips (1/1440 inch), as the outputs that lay a page out
// bound them and write them.
#ifndef SPT_HOST_TWIPS_H
#define SPT_HOST_TWIPS_H

#include <cstdint>
#include <string>

namespace sc {

// Indents are kept within ten inches either way: a ruler may ask for more,
// but no page holds it.
inline constexpr int32_t kMaxIndent = 14400;

inline int32_t clamp_indent(int64_t v) {
    if (v > kMaxIndent) return kMaxIndent;
    if (v < -kMaxIndent) return -kMaxIndent;
    return int32_t(v);
}

// Twips as points, "12.35pt": 20 twips to the point, so two decimals are exact.
inline void append_pt(int64_t twips, std::string &out) {
    if (twips < 0) {
        out.push_back('-');
        twips = -twips;
    }
    out.append(std::to_string(twips / 20));
    int hundredths = int(twips % 20) * 5;
    if (hundredths != 0) {
        out.push_back('.');
        out.push_back(char('0' + hundredths / 10));
        if (hundredths % 10 != 0) out.push_back(char('0' + hundredths % 10));
    }
    out.append("pt");
}

}  // namespace sc

#endif
