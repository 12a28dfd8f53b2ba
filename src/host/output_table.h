// SPDX-License-Identifier: Apache-2.0
// Calling the host's output routines through the instance's table.
//
// The table is indexed by position, not by routine number: every number n
// sits at position n - 1, except 14, 15 and 16, which the layout keeps at
// positions 15, 13 and 14.  A call loads its entry at the moment of the
// call, so a routine installed between two calls takes effect at the next.
#ifndef VS_SPT_HOST_OUTPUT_TABLE_H
#define VS_SPT_HOST_OUTPUT_TABLE_H

#include "vs_spt.h"

namespace spt {

// Table position of routine number `id` (1 to 65).
constexpr int so_position(int id) { return id == 14 ? 15 : id == 15 ? 13 : id == 16 ? 14 : id - 1; }

inline VwRoutine so_dummy() { return reinterpret_cast<VwRoutine>(&SODummy); }

// Calls routine number `Id` with its own arguments, then User1 and User2.
// An entry that still holds SODummy is answered here with the first
// argument, exactly what SODummy would return: the host cannot tell, and
// no routine is ever called through a pointer of the wrong type.
template <int Id, class... Rest>
inline VwWord so_call(SptProc *proc, VwWord first, Rest... rest) {
    VwRoutine entry = proc->SoTable[so_position(Id)];
    if (entry == so_dummy()) return first;
    using Fn = VwWord (*)(VwWord, decltype(VwWord(rest))..., VwWord, VwWord);
    return reinterpret_cast<Fn>(entry)(first, VwWord(rest)..., proc->User1, proc->User2);
}

// The routines without arguments of their own (SOTabStopsBegin, -End).
template <int Id>
inline void so_call0(SptProc *proc) {
    VwRoutine entry = proc->SoTable[so_position(Id)];
    if (entry == so_dummy()) return;
    using Fn = VwWord (*)(VwWord, VwWord);
    reinterpret_cast<Fn>(entry)(proc->User1, proc->User2);
}

// SOTabStopAdd takes the address of the caller's record.
inline void so_tab_stop_add(SptProc *proc, const TabStopRec *stop) {
    VwRoutine entry = proc->SoTable[so_position(SO_TABSTOPADD)];
    if (entry == so_dummy()) return;
    using Fn = VwWord (*)(const TabStopRec *, VwWord, VwWord);
    reinterpret_cast<Fn>(entry)(stop, proc->User1, proc->User2);
}

// Named calls for the readers.
inline void so_char_out(SptProc *p, VwWord c) { so_call<SO_CHAROUT>(p, c); }
inline void so_char_out_ex(SptProc *p, VwWord c, int type) { so_call<SO_CHAROUTEX>(p, c, type); }
inline void so_special_char_out(SptProc *p, int kind) { so_call<SO_SPECIALCHAROUT>(p, kind, 1); }
inline void so_char_attr_set(SptProc *p, int code, int state) {
    so_call<SO_CHARATTRSET>(p, code, state);
}
inline void so_para_align_set(SptProc *p, int code) { so_call<SO_PARAALIGNSET>(p, code); }
inline void so_para_indents_set(SptProc *p, int32_t left, int32_t right, int32_t first) {
    so_call<SO_PARAINDENTSSET>(p, left, right, first);
}
inline void so_para_margins_set(SptProc *p, int32_t left, int32_t right) {
    so_call<SO_PARAMARGINSSET>(p, left, right);
}
inline void so_para_spacing_set(SptProc *p, uint16_t spacing) {
    so_call<SO_PARASPACINGSET>(p, SO_SPACING_MODE, VwWord(spacing), 0, 0);
}
// Calls SOBreakOut; true when the host answers stop: exactly 1, compared
// as a whole word.
inline bool so_break_out_says_stop(SptProc *p, int type) {
    return so_call<SO_BREAKOUT>(p, type, 0) == 1;
}

}  // namespace spt

#endif
