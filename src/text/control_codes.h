// SPDX-License-Identifier: Apache-2.0
// The character attribute model of the text stream: seven attribute flags
// and hidden text, and a stack of the attribute codes in the order they
// were opened.  Flags and stack live in the save area and so survive chunk
// boundaries.
#ifndef VS_SPT_TEXT_CONTROL_CODES_H
#define VS_SPT_TEXT_CONTROL_CODES_H

#include "host/output_table.h"

namespace spt {

// Text codes of the stream.
enum TextCode : int {
    kBold = 0x02,    // SO_ATTR_BOLD, flag kFlagBold
    kItalic = 0x05,  // SO_ATTR_ITALIC, flag kFlagItalic
    kAlignedField = 0x06,
    kTab = 0x09,  // SO_SPECIAL_TAB
    kRuler = 0x0B,
    kPageBreak = 0x0C,  // SO_SPECIAL_PAGE_BREAK
    kParagraphEnd = 0x0D,
    kEndAttribute = 0x0E,
    kHiddenText = 0x0F,       // flag kFlagHidden
    kSubscript = 0x11,        // the script pair one step towards subscript
    kSuperscript = 0x13,      // the script pair one step towards superscript
    kUnderline = 0x15,        // SO_ATTR_UNDERLINE, flag kFlagUnderline
    kDoubleUnderline = 0x17,  // SO_ATTR_DOUBLE_UNDERLINE, flag kFlagDoubleUnderline
    kStrikeOut = 0x18,        // SO_ATTR_STRIKE_OUT, flag kFlagStrikeOut
    kHardSpace = 0x1C,        // SO_SPECIAL_HARD_SPACE
    kHardHyphen = 0x1E,       // SO_SPECIAL_HARD_HYPHEN
    kBlank = 0x1F,            // a space: sent as 0x20, also in hidden text
    kFirstCharacter = 0x20,
};

// Indices into attrOn.  0 to 6 are the attributes, in the order a chunk
// start reports them again; 7 is hidden text, which has no code.
enum AttributeFlag : int {
    kFlagBold = 0,
    kFlagUnderline = 1,
    kFlagDoubleUnderline = 2,
    kFlagStrikeOut = 3,
    kFlagSuperscript = 4,
    kFlagSubscript = 5,
    kFlagItalic = 6,
    kFlagHidden = 7,
};
constexpr int kAttributeFlags = 7;
constexpr int kStackDepth = 8;

// Attribute code of each flag 0 to 6, for the openings and for a chunk
// start, which reports the flags still on in this order.
constexpr uint8_t kFlagCodes[kAttributeFlags] = {
    SO_ATTR_BOLD,       SO_ATTR_UNDERLINE,   SO_ATTR_DOUBLE_UNDERLINE,
    SO_ATTR_STRIKE_OUT, SO_ATTR_SUPERSCRIPT, SO_ATTR_SUBSCRIPT,
    SO_ATTR_ITALIC};

// An opening: reported only when its flag was off, stacked in any case
// while the stack has room.
inline void open_attribute(SptProc *proc, int flag) {
    const int code = kFlagCodes[flag];
    SptSave &s = proc->data.save;
    if (!s.attrOn[flag]) {
        s.attrOn[flag] = 1;
        so_char_attr_set(proc, code, 1);
    }
    if (s.attrDepth < kStackDepth) s.attrStack[s.attrDepth++] = uint8_t(code);
}

// The script pair is one three-way setting: superscript, neither,
// subscript.  Each code moves it one step; leaving an end unstacks without
// reading the stack.
inline void script_step(SptProc *proc, int toward, int away) {
    const int towardCode = kFlagCodes[toward], awayCode = kFlagCodes[away];
    SptSave &s = proc->data.save;
    if (s.attrOn[away]) {
        s.attrOn[away] = 0;
        so_char_attr_set(proc, awayCode, 0);
        if (s.attrDepth > 0) --s.attrDepth;
    } else if (!s.attrOn[toward]) {
        s.attrOn[toward] = 1;
        so_char_attr_set(proc, towardCode, 1);
        if (s.attrDepth < kStackDepth) s.attrStack[s.attrDepth++] = uint8_t(towardCode);
    }
}

// 0x0E: ends hidden text if it is on; otherwise reports the code on top of
// the stack as closed and clears one flag, the first on in the order 0, 6,
// 1, 2, 3, 4, 5.  The flag cleared does not depend on the code reported:
// a stack entry cleared by a chunk start closes as attribute code 0.
inline void end_attribute(SptProc *proc) {
    SptSave &s = proc->data.save;
    if (s.attrOn[kFlagHidden]) {
        s.attrOn[kFlagHidden] = 0;
        return;
    }
    if (s.attrDepth == 0) return;
    static constexpr int kClearOrder[kAttributeFlags] = {
        kFlagBold,      kFlagItalic,      kFlagUnderline, kFlagDoubleUnderline,
        kFlagStrikeOut, kFlagSuperscript, kFlagSubscript};
    for (int flag : kClearOrder) {
        if (s.attrOn[flag]) {
            --s.attrDepth;
            so_char_attr_set(proc, s.attrStack[s.attrDepth], 0);
            s.attrOn[flag] = 0;
            return;
        }
    }
    s.attrDepth = 0;  // stacked openings but no flag on: nothing to report
}

}  // namespace spt

#endif
