// SPDX-License-Identifier: Apache-2.0
// Aligned tab fields.
//
// The reader learns a field's alignment character only after its tab, but
// the host must know the stop's kind before the tab is reported.  So at the
// 0x06 the reader looks ahead to the next 0x06 or the end of the file,
// finds the field's first tab and the byte after it, and comes back.  The
// look-ahead calls no output routine and acts on no control code; it does
// not stop at a paragraph end.  Field number k (counted from the last 0x0D)
// gives its character to stop k.  When a stop is newly marked the whole
// list goes out again; then the field's tab is reported, ahead of any text
// between the 0x06 and the tab, and the read loop swallows the tab byte
// when it reaches it.
#include "text/aligned_tabs.h"

#include <cstdint>

#include "host/output_table.h"
#include "io/char_stream.h"
#include "ruler/tab_stops.h"
#include "text/control_codes.h"

namespace spt {

void aligned_tab_field(VwCharFile *file, SptProc *proc, ChunkCallState &call) {
    SptData &d = proc->data;
    const uint32_t back = char_tell(file);

    // The look-ahead: the first tab before the next 0x06 (or the end of the
    // file) is the field's; every other byte, later tabs included, is
    // passed over.
    bool maskChanged = false;
    if (skip_to(file, kAlignedField, kTab) == kTab) {
        call.tabPending = true;
        // The byte after the tab, whatever it is (a 0x06 or the end of the
        // file included), is the alignment character.
        const int c = get_char(file);
        const int16_t k = d.save.alignTabIndex;
        // Only stops 0 to 29 can be marked; a later field marks nothing.
        if (uint16_t(k) < VW_TAB_STOP_COUNT) {
            call.alignChars[k] = int16_t(c);
            uint8_t &bits = d.tabAlignMask[k >> 3];
            const uint8_t bit = uint8_t(1u << (k & 7));
            if (!(bits & bit)) {
                bits = uint8_t(bits | bit);
                maskChanged = true;
            }
        }
        if (k < INT16_MAX) d.save.alignTabIndex = int16_t(k + 1);
        // The look-ahead goes on to the next 0x06 after the character, even
        // when the character itself is one.
        skip_to(file, kAlignedField, kAlignedField);
    }

    char_seek_to(file, back);
    if (maskChanged) report_tab_stops(proc, VW_TAB_FILL_FIELD, call.alignChars);
    if (call.tabPending) so_special_char_out(proc, SO_SPECIAL_TAB);
}

}  // namespace spt
