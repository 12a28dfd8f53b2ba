// SPDX-License-Identifier: Apache-2.0
// Reporting the full list of 30 tab stops, as the rulers and the aligned
// tab fields both do.
#ifndef VS_SPT_RULER_TAB_STOPS_H
#define VS_SPT_RULER_TAB_STOPS_H

#include "host/output_table.h"

namespace spt {

// The default stops: every 5 columns from 5 to 150.
inline void set_default_tab_stops(SptData &d) {
    d.tabInterval = VW_DEFAULT_TAB_INTERVAL;
    for (int j = 0; j < VW_TAB_STOP_COUNT; ++j) d.tabStops[j] = VW_DEFAULT_TAB_INTERVAL * (j + 1);
}

inline bool tab_marked(const SptData &d, int j) { return (d.tabAlignMask[j >> 3] >> (j & 7)) & 1; }

// SOTabStopsBegin, 30 x SOTabStopAdd, SOTabStopsEnd.  Positions are the
// stops' columns in twips.  With alignChars, a stop marked in tabAlignMask
// goes out aligned on its character; one record serves the whole list.
inline void report_tab_stops(SptProc *proc, int16_t fill, const int16_t *alignChars) {
    const SptData &d = proc->data;
    so_call0<SO_TABSTOPSBEGIN>(proc);
    TabStopRec stop;
    for (int j = 0; j < VW_TAB_STOP_COUNT; ++j) {
        const bool aligned = alignChars != nullptr && tab_marked(d, j);
        stop.type = aligned ? VW_TAB_ALIGNED : VW_TAB_PLAIN;
        stop.character = aligned ? alignChars[j] : 0;
        stop.fill = fill;
        stop.position = int32_t(uint32_t(d.tabStops[j]) * VW_TWIPS_PER_COLUMN);
        so_tab_stop_add(proc, &stop);
    }
    so_call0<SO_TABSTOPSEND>(proc);
}

}  // namespace spt

#endif
