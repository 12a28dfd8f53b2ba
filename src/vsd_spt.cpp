// SPDX-License-Identifier: Apache-2.0
// The identity record: the one document format this filter reads.
#include "vs_spt.h"

extern "C" const VwOverlayIdRec VwSptOverlayId[10] = {
    {VW_SPRINT_FORMAT_ID, VW_SPRINT_TYPE_CODE, "Sprint"},
    // Records 1 to 9 are unused and entirely zero.
};
