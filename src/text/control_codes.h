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
    kBold = 0x02,            // attribute code 2, flag 0
    kItalic = 0x05,          // attribute code 3, flag 6
    kAlignedField = 0x06,
    kTab = 0x09,
    kRuler = 0x0B,
    kPageBreak = 0x0C,       // special character kind 4
    kParagraphEnd = 0x0D,
    kEndAttribute = 0x0E,
    kHiddenText = 0x0F,      // flag 7
    kShiftUp = 0x11,         // towards attribute code 10
    kShiftDown = 0x13,       // towards attribute code 11
    kUnderline = 0x15,       // attribute code 4, flag 1
    kAttribute13 = 0x17,     // attribute code 13, flag 2
    kAttribute12 = 0x18,     // attribute code 12, flag 3
    kSpecial6 = 0x1C,        // special character kind 6
    kSpecial3 = 0x1E,        // special character kind 3
    kHardSpace = 0x1F,       // passed as a blank, also in hidden text
    kFirstCharacter = 0x20,
};

constexpr int kFlagCode10 = 5;  // the shift pair's two flags
constexpr int kFlagCode11 = 4;
constexpr int kFlagHidden = 7;
constexpr int kStackDepth = 8;

// Attribute code of each flag 0 to 6, for the openings and for a chunk
// start, which reports the flags still on in this order.
constexpr uint8_t kFlagCodes[7] = {2, 4, 13, 12, 11, 10, 3};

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

// The shift pair is one three-way setting: code 11, neither, code 10.  Each
// code moves it one step; leaving an end unstacks without reading the stack.
inline void shift(SptProc *proc, int toward, int away) {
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
    static constexpr int kClearOrder[7] = {0, 6, 1, 2, 3, 4, 5};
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
