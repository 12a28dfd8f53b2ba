// The default ruler, in force until a document's first ruler record, and
// the decimal measures of the spacing command.
#include <cstring>

#include "ruler/ruler.h"
#include "ruler/tab_stops.h"

namespace spt {

void set_default_ruler_fields(SptData &d) {
    d.leftMargin = 0;
    d.rightMargin = VW_LINE_TWIPS;
    set_default_tab_stops(d);
    std::memset(d.tabAlignMask, 0, sizeof d.tabAlignMask);
}

}  // namespace spt

extern "C" {

// paraAlign, lineSpacing and firstIndent are left alone; the chunk reader
// reports the line spacing right after this.
void default_ruler(SptProc *proc) {
    spt::set_default_ruler_fields(proc->data);
    spt::report_tab_stops(proc, 0, nullptr);
    spt::so_para_margins_set(proc, proc->data.leftMargin, proc->data.rightMargin);
    spt::so_para_align_set(proc, 1);
}

// A decimal number as hundredths, all in unsigned 16-bit arithmetic that
// wraps.  Any byte counts as its code minus '0'; the fraction is cut to two
// places.
VwWord ascii2dec(const char *text, SptProc *) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    uint16_t whole = 0;
    for (; *p != '\0' && *p != '.'; ++p) whole = uint16_t(whole * 10 + (*p - '0'));
    if (*p == '\0') return VwWord(uint16_t(whole * 100));

    ++p;  // past the point
    uint16_t fraction = 0;
    int places = 0;
    for (; *p != '\0' && places < 2; ++p, ++places)
        fraction = uint16_t(fraction * 10 + (*p - '0'));
    if (places == 1) fraction = uint16_t(fraction * 10);
    return VwWord(uint16_t(whole * 100 + fraction));
}

}  // extern "C"
