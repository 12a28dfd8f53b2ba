// SPDX-License-Identifier: Apache-2.0
// The default ruler, in force until a document's first ruler record.
#include "ruler/default_ruler.h"

#include <cstring>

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
    spt::report_tab_stops(proc, VW_TAB_FILL_RULER, nullptr);
    spt::so_para_margins_set(proc, proc->data.leftMargin, proc->data.rightMargin);
    spt::so_para_align_set(proc, SO_ALIGN_LEFT);
}

}  // extern "C"
