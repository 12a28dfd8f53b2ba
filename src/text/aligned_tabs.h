// SPDX-License-Identifier: Apache-2.0
// Aligned tab fields: the code 0x06 opens a field whose first tab takes an
// alignment character, the byte after that tab.
#ifndef VS_SPT_TEXT_ALIGNED_TABS_H
#define VS_SPT_TEXT_ALIGNED_TABS_H

#include "vs_spt.h"

namespace spt {

// State of one VwStreamRead call, lost on return.
struct ChunkCallState {
    bool tabPending = false;                // a field's tab was reported ahead, not yet met
    int16_t alignChars[VW_TAB_STOP_COUNT];  // read only where tabAlignMask is set
};

// Called just after the reader took a 0x06: looks ahead, seeks back, and
// reports the stop list and the field's tab as needed.
void aligned_tab_field(VwCharFile *file, SptProc *proc, ChunkCallState &call);

}  // namespace spt

#endif
