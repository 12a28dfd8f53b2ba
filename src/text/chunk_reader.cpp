// SPDX-License-Identifier: Apache-2.0
// The chunk reader: VwStreamRead reads one chunk of a document.
//
// A chunk starts where the host left the file and ends just after a
// paragraph end (0x0D) or a ruler record that the host's break routine
// answers with exactly 1, or at the end of the file.  Everything a chunk
// inherits from the text before it is in the save area: the ruler in force
// (rulerPos), the attribute flags, stack and depth, the aligned field count
// of the paragraph, and the ruler's alignment, spacing and first indent.
// So a host that saved the area and the position before a chunk can read
// it again on its own, in any order.  At its start a chunk rebuilds the
// host's view of that state:
//
//   1. the ruler in force: the default ruler and its spacing while no ruler
//      has been met; otherwise the ruler record at rulerPos, parsed and
//      reported again, echo included;
//   2. every attribute still on, reported on again;
//   3. stack entries 0 to 5 cleared (depth and entries 6, 7 kept), so a
//      close that reaches them reports attribute code 0.
//
// The ruler fields outside the save area (margins, stops, interval, mask)
// are rebuilt from the default ruler's values and one silent parse of the
// ruler before it is parsed and reported: a record whose "L", "R" or "T"
// carries no value keeps what its own parse gives, never what the
// instance happened to hold from whichever chunk was read before.
//
// Then the read loop takes one byte at a time through the get-character
// rule, written out in place, and makes at most one output call for it.
#include <cstring>

#include "host/output_table.h"
#include "io/char_stream.h"
#include "ruler/default_ruler.h"
#include "ruler/ruler_parser.h"
#include "text/aligned_tabs.h"
#include "text/control_codes.h"

namespace spt {

namespace {

void reapply_ruler(VwCharFile *file, SptProc *proc) {
    SptData &d = proc->data;
    SptSave &s = d.save;
    if (s.rulerPos == -1) {
        default_ruler(proc);
        so_para_spacing_set(proc, s.lineSpacing);
        return;
    }
    const uint32_t back = char_tell(file);
    const uint32_t ruler = uint32_t(s.rulerPos);

    set_default_ruler_fields(d);
    SptSave kept;
    std::memcpy(&kept, &s, sizeof kept);
    char_seek_to(file, ruler);
    parse_ruler<false>(file, proc);
    std::memcpy(&s, &kept, sizeof kept);

    char_seek_to(file, ruler);
    parse_ruler<true>(file, proc);
    char_seek_to(file, back);
}

void start_chunk(VwCharFile *file, SptProc *proc) {
    SptSave &s = proc->data.save;
    // A save area comes from the host; keep the depth inside the stack.
    if (s.attrDepth < 0) s.attrDepth = 0;
    if (s.attrDepth > kStackDepth) s.attrDepth = kStackDepth;

    reapply_ruler(file, proc);
    for (int flag = 0; flag < kAttributeFlags; ++flag)
        if (s.attrOn[flag]) so_char_attr_set(proc, kFlagCodes[flag], 1);
    std::memset(s.attrStack, 0, 6);  // entries 0 to 5
}

}  // namespace

}  // namespace spt

extern "C" VwWord VwStreamRead(VwCharFile *file, SptProc *proc) {
    using namespace spt;
    ChunkCallState call;
    start_chunk(file, proc);
    SptSave &s = proc->data.save;
    // The handle is exact after every byte taken, for whatever the byte
    // calls; the file is moved only by rulers and aligned fields, after
    // which the cursor reloads.  An output routine must not move the file
    // while the reader is inside it.
    ByteCursor cursor(file);
    // Hidden text changes only at 0x0F and 0x0E.  The loop folds it into
    // the one test that tells characters from codes: below `plainFrom` a
    // byte is a code or a hidden character, from it on a plain character.
    auto plain_from = [&s] { return VwWord(s.attrOn[kFlagHidden] ? 0x100 : kFirstCharacter); };
    VwWord plainFrom = plain_from();

    for (;;) {
        const VwWord b = cursor.take();
        cursor.store();
        if (b >= plainFrom) [[likely]] {
            so_char_out(proc, b);
            continue;
        }
        if (b >= kFirstCharacter) {
            so_char_out_ex(proc, b, SO_CHARTYPE_HIDDEN);
            continue;
        }
        switch (b) {
        case kEndOfData:
            so_break_out_says_stop(proc, SO_BREAK_EOF);  // the chunk ends in any case
            return 0;
        case kParagraphEnd:
            s.alignTabIndex = 0;
            if (so_break_out_says_stop(proc, SO_BREAK_PARAGRAPH)) return 0;
            break;
        case kRuler:
            // A ruler ends the paragraph but keeps the aligned field count.
            s.rulerPos = int32_t(char_tell(file));
            parse_ruler<true>(file, proc);
            cursor.load();
            if (so_break_out_says_stop(proc, SO_BREAK_PARAGRAPH)) return 0;
            break;
        case kTab:
            if (call.tabPending) call.tabPending = false;  // reported ahead by its field
            else so_special_char_out(proc, SO_SPECIAL_TAB);
            break;
        case kAlignedField:
            aligned_tab_field(file, proc, call);
            cursor.load();
            break;
        case kBold: open_attribute(proc, kFlagBold); break;
        case kUnderline: open_attribute(proc, kFlagUnderline); break;
        case kDoubleUnderline: open_attribute(proc, kFlagDoubleUnderline); break;
        case kStrikeOut: open_attribute(proc, kFlagStrikeOut); break;
        case kItalic: open_attribute(proc, kFlagItalic); break;
        case kSubscript: script_step(proc, kFlagSubscript, kFlagSuperscript); break;
        case kSuperscript: script_step(proc, kFlagSuperscript, kFlagSubscript); break;
        case kEndAttribute:
            end_attribute(proc);
            plainFrom = plain_from();
            break;
        case kHiddenText:
            s.attrOn[kFlagHidden] = 1;
            plainFrom = plain_from();
            break;
        case kPageBreak: so_special_char_out(proc, SO_SPECIAL_PAGE_BREAK); break;
        case kHardHyphen: so_special_char_out(proc, SO_SPECIAL_HARD_HYPHEN); break;
        case kHardSpace: so_special_char_out(proc, SO_SPECIAL_HARD_SPACE); break;
        case kBlank: so_char_out(proc, ' '); break;
        default: break;  // codes without a meaning are ignored
        }
    }
}
