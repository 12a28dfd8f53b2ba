// SPDX-License-Identifier: Apache-2.0
// The records shared with hosts have fixed layouts: these checks keep the
// build honest on every word size.  On a 32-bit build every record is the
// format's original layout; on 64 bits only addresses and words grow.
#include <cstddef>

#include "vs_spt.h"

#define SPT_PIN(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field)

static_assert(sizeof(VwWord) == sizeof(void *));

static_assert(sizeof(SptSave) == VW_SAVE_SIZE);
SPT_PIN(SptSave, chunkPos, 0);
SPT_PIN(SptSave, rulerPos, 4);
SPT_PIN(SptSave, attrOn, 8);
SPT_PIN(SptSave, paraAlign, 16);
SPT_PIN(SptSave, attrStack, 17);
SPT_PIN(SptSave, attrDepth, 26);
SPT_PIN(SptSave, alignTabIndex, 28);
SPT_PIN(SptSave, lineSpacing, 30);
SPT_PIN(SptSave, firstIndent, 32);

static_assert(sizeof(SptData) == VW_DATA_SIZE);
SPT_PIN(SptData, save, 0);
SPT_PIN(SptData, reserved, 36);
SPT_PIN(SptData, leftMargin, 40);
SPT_PIN(SptData, rightMargin, 44);
SPT_PIN(SptData, tabInterval, 48);
SPT_PIN(SptData, tabAlignMask, 50);
SPT_PIN(SptData, tabStops, 56);

// SptProc: SptData, 65 routine addresses, User1, User2, spare.
SPT_PIN(SptProc, SoTable, VW_DATA_SIZE);
SPT_PIN(SptProc, User1, VW_DATA_SIZE + VW_SO_TABLE_SIZE * sizeof(void *));
SPT_PIN(SptProc, User2, offsetof(SptProc, User1) + sizeof(VwWord));
SPT_PIN(SptProc, spare, offsetof(SptProc, User2) + sizeof(VwWord));
static_assert(sizeof(SptProc) == (sizeof(void *) == 4 ? 448 : 720));

static_assert(sizeof(TabStopRec) == 12);
SPT_PIN(TabStopRec, type, 0);
SPT_PIN(TabStopRec, character, 2);
SPT_PIN(TabStopRec, fill, 4);
SPT_PIN(TabStopRec, position, 8);

static_assert(sizeof(VwOverlayIdRec) == 44);
SPT_PIN(VwOverlayIdRec, formatId, 0);
SPT_PIN(VwOverlayIdRec, typeCode, 2);
SPT_PIN(VwOverlayIdRec, formatName, 3);
static_assert(sizeof(VwOverlayIdRec[10]) == VW_OVERLAY_ID_SIZE);

SPT_PIN(VwRelativeSpec, parent, 0);
SPT_PIN(VwRelativeSpec, name, sizeof(void *));
static_assert(sizeof(VwRelativeSpec) == (sizeof(void *) == 4 ? 260 : 264));

// The host file object: seven operation entries, in order.
SPT_PIN(VwBlockFile, close, 0 * sizeof(void *));
SPT_PIN(VwBlockFile, read, 1 * sizeof(void *));
SPT_PIN(VwBlockFile, seek, 3 * sizeof(void *));
SPT_PIN(VwBlockFile, tell, 4 * sizeof(void *));
SPT_PIN(VwBlockFile, open, 6 * sizeof(void *));
static_assert(sizeof(VwBlockFile) == 7 * sizeof(void *));

SPT_PIN(FileInfoRec, typeCode, 0);
SPT_PIN(FileInfoRec, word2, 2);
SPT_PIN(FileInfoRec, formatName, 4);

// The character handle: remaining, validBytes, bufferPos, the buffer, then
// the two addresses.
SPT_PIN(VwCharFile, remaining, 0);
SPT_PIN(VwCharFile, validBytes, 4);
SPT_PIN(VwCharFile, bufferPos, 8);
SPT_PIN(VwCharFile, buffer, 12);
static_assert(offsetof(VwCharFile, readPtr) >= 12 + VW_CHAR_BUFFER_SIZE);
