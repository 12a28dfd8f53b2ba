// SPDX-License-Identifier: Apache-2.0
/* A library that looks like a filter but is not this one: VwGetRtns fills
 * an entry table whose VwGetInfo answers the marker code with another word
 * and reads another format.  sprint-convert must refuse it. */
#include <string.h>

#include "vs_spt.h"

static VwWord nothing(void) { return 0; }

static VwWord get_info(void *info, VwWord code, void *proc) {
    (void)proc;
    if ((uint16_t)code == VW_GETINFO_MARKER) {
        uint32_t marker = 0x87654321u;
        memcpy(info, &marker, 4);
        return 1;
    }
    if ((uint16_t)code == VW_GETINFO_FORMAT_IDS) {
        uint16_t format = VW_SPRINT_FORMAT_ID - 1;
        memcpy(info, &format, 2);
        return 1;
    }
    return 0;
}

__attribute__((visibility("default"))) void VwGetRtns(VwRoutine *table, VwWord count) {
    for (int i = 0; i < VW_RTN_STREAMREADRECORD + 1; ++i) table[i] = (VwRoutine)nothing;
    table[VW_RTN_GETINFO] = (VwRoutine)get_info;
    table[15] = table[16] = 0;
    if ((uint16_t)count >= VW_ENTRY_TABLE_SIZE) table[VW_RTN_DOSPECIAL] = (VwRoutine)nothing;
}
