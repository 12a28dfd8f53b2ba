// SPDX-License-Identifier: Apache-2.0
// The records shared with the host, as a host compiled against the public
// header sees them: every size and offset of the binary interface.
#include <gtest/gtest.h>

#include <cstddef>

#include "vs_spt.h"

namespace {

// Offsets that depend on pointer width are written as multiples of W, so one set of checks serves
// both 32-bit and 64-bit builds.
constexpr size_t W = sizeof(VwWord);
static_assert(W == sizeof(void *), "a word is as wide as an address");

// No W appears here: a save area has the same 36 bytes on either word size. attrStack takes the
// nine bytes from 17 up to attrDepth at 26.
static_assert(sizeof(SptSave) == 36);
static_assert(offsetof(SptSave, chunkPos) == 0);
static_assert(offsetof(SptSave, rulerPos) == 4);
static_assert(offsetof(SptSave, attrOn) == 8);
static_assert(offsetof(SptSave, paraAlign) == 16);
static_assert(offsetof(SptSave, attrStack) == 17);
static_assert(offsetof(SptSave, attrDepth) == 26);
static_assert(offsetof(SptSave, alignTabIndex) == 28);
static_assert(offsetof(SptSave, lineSpacing) == 30);
static_assert(offsetof(SptSave, firstIndent) == 32);

// The stops fill the rest of the record: 176 - 56 = 120 bytes, room for 30 four-byte positions.
static_assert(sizeof(SptData) == 176);
static_assert(offsetof(SptData, save) == 0);
static_assert(offsetof(SptData, reserved) == 36);
static_assert(offsetof(SptData, leftMargin) == 40);
static_assert(offsetof(SptData, rightMargin) == 44);
static_assert(offsetof(SptData, tabInterval) == 48);
static_assert(offsetof(SptData, tabAlignMask) == 50);
static_assert(offsetof(SptData, tabStops) == 56);

// The table's 65 words and the three after it follow the data: 176 + 68 * 4 = 448, or 176 + 68 * 8
// = 720.
static_assert(sizeof(SptProc) == (W == 4 ? 448 : 720));
static_assert(offsetof(SptProc, SoTable) == 176);
static_assert(offsetof(SptProc, User1) == 176 + 65 * W);
static_assert(offsetof(SptProc, User2) == 176 + 66 * W);
static_assert(offsetof(SptProc, spare) == 176 + 67 * W);

static_assert(sizeof(TabStopRec) == 12);
static_assert(offsetof(TabStopRec, type) == 0);
static_assert(offsetof(TabStopRec, character) == 2);
static_assert(offsetof(TabStopRec, fill) == 4);
static_assert(offsetof(TabStopRec, position) == 8);

static_assert(sizeof(VwOverlayIdRec) == 44);
static_assert(offsetof(VwOverlayIdRec, formatId) == 0);
static_assert(offsetof(VwOverlayIdRec, typeCode) == 2);
static_assert(offsetof(VwOverlayIdRec, formatName) == 3);

// One word, then 256 bytes: 4 + 256 = 260 or 8 + 256 = 264.
static_assert(sizeof(VwRelativeSpec) == (W == 4 ? 260 : 264));
static_assert(offsetof(VwRelativeSpec, name) == W);

static_assert(offsetof(FileInfoRec, typeCode) == 0);
static_assert(offsetof(FileInfoRec, word2) == 2);
static_assert(offsetof(FileInfoRec, formatName) == 4);

// Entries are reached by their place in the record, so reordering them would send a call to the
// wrong routine. Slots 2 and 5 count towards the seven words but are not checked by name.
static_assert(offsetof(VwBlockFile, close) == 0);
static_assert(offsetof(VwBlockFile, read) == W);
static_assert(offsetof(VwBlockFile, seek) == 3 * W);
static_assert(offsetof(VwBlockFile, tell) == 4 * W);
static_assert(offsetof(VwBlockFile, open) == 6 * W);
static_assert(sizeof(VwBlockFile) == 7 * W);

// The library was built with the same header: the sizes it reports agree.
TEST(Layout, LibraryReportsTheSizesOfTheHeader) {
    // Each size comes back through a 16-bit variable, with 1 as the return value. Starting from
    // zero keeps an unwritten result from matching.
    uint16_t save = 0, data = 0, ids = 0;
    ASSERT_EQ(VwGetInfo(&save, VW_GETINFO_SAVE_SIZE, nullptr), 1);
    ASSERT_EQ(VwGetInfo(&data, VW_GETINFO_DATA_SIZE, nullptr), 1);
    ASSERT_EQ(VwGetInfo(&ids, VW_GETINFO_OVERLAY_ID_SIZE, nullptr), 1);
    EXPECT_EQ(save, sizeof(SptSave));
    EXPECT_EQ(data, sizeof(SptData));
    // This is the size of the whole array, not of one record.
    EXPECT_EQ(ids, sizeof VwSptOverlayId);
}

}  // namespace
