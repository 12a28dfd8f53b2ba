// SPDX-License-Identifier: Apache-2.0
// The outputs that list the output calls one by one (--to trace, --to
// json): one table names the 13 routines (SC_OUTPUT_ROUTINES) and says how
// their arguments are shaped, and CallList turns every call into one Call
// record, so that each output is a single writer of records.
#ifndef SPT_HOST_CALL_LIST_H
#define SPT_HOST_CALL_LIST_H

#include <cstddef>
#include <string_view>

#include "renderer.h"

namespace sc {

// How the arguments of a routine are written.
enum class ArgShape {
    words,      // whole words
    character,  // a character, then whole words (SOCharOut, SOCharOutEx)
    tab_stop,   // the fields of a TabStopRec
    break_out,  // whole words, and the core's answer
};

struct RoutineInfo {
    int number;
    const char *name;
    ArgShape shape;
};

constexpr ArgShape arg_shape(int number) {
    switch (number) {
    case SO_CHAROUT:
    case SO_CHAROUTEX: return ArgShape::character;
    case SO_TABSTOPADD: return ArgShape::tab_stop;
    case SO_BREAKOUT: return ArgShape::break_out;
    default: return ArgShape::words;
    }
}

// The routines the filter calls, by routine number.
inline constexpr RoutineInfo kRoutineInfo[] = {
#define SC_ROUTINE_INFO(number, name, method) {number, name, arg_shape(number)},
    SC_OUTPUT_ROUTINES(SC_ROUTINE_INFO)
#undef SC_ROUTINE_INFO
};

constexpr const RoutineInfo &routine_info(int number) {
    for (const RoutineInfo &r : kRoutineInfo)
        if (r.number == number) return r;
    return kRoutineInfo[0];  // not reached: every caller names one above
}

// One output call: the routine and its own arguments as the filter passed
// them (for SOTabStopAdd the record instead), with the core's answer to
// SOBreakOut.
struct Call {
    const RoutineInfo &routine;
    VwWord args[4];
    size_t count;
    const TabStopRec *stop;
    VwWord answer;
};

// A renderer that hands every output call to Writer::write(const Call &).
template <class Writer>
class CallList : public Renderer {
public:
    explicit CallList(Decoder &decoder) : decoder_(decoder) {}

    void char_out(VwWord c) noexcept final { put(SO_CHAROUT, {c}, 1); }
    void char_out_ex(VwWord c, VwWord type) noexcept final { put(SO_CHAROUTEX, {c, type}, 2); }
    void special_char_out(VwWord kind, VwWord arg) noexcept final {
        put(SO_SPECIALCHAROUT, {kind, arg}, 2);
    }
    void char_attr_set(VwWord code, VwWord state) noexcept final {
        put(SO_CHARATTRSET, {code, state}, 2);
    }
    void para_align_set(VwWord code) noexcept final { put(SO_PARAALIGNSET, {code}, 1); }
    void para_indents_set(VwWord left, VwWord right, VwWord first) noexcept final {
        put(SO_PARAINDENTSSET, {left, right, first}, 3);
    }
    void tab_stops_begin() noexcept final { put(SO_TABSTOPSBEGIN, {}, 0); }
    void tab_stops_end() noexcept final { put(SO_TABSTOPSEND, {}, 0); }
    void tab_stop_add(const TabStopRec &stop) noexcept final {
        writer().write(Call{routine_info(SO_TABSTOPADD), {}, 0, &stop, 0});
    }
    void para_margins_set(VwWord left, VwWord right) noexcept final {
        put(SO_PARAMARGINSSET, {left, right}, 2);
    }
    void break_out(VwWord type, VwWord arg, const BreakInfo &info) noexcept final {
        writer().write(Call{routine_info(SO_BREAKOUT), {type, arg}, 2, nullptr, info.answer});
    }
    void section_type_set(VwWord type) noexcept final { put(SO_SECTIONTYPESET, {type}, 1); }
    void para_spacing_set(VwWord a, VwWord spacing, VwWord c, VwWord d) noexcept final {
        put(SO_PARASPACINGSET, {a, spacing, c, d}, 4);
    }

protected:
    // The UTF-8 of a character value in the document's code page; empty
    // outside 0x20 to 0xFF or where the code page has none for one byte.
    std::string_view glyph_of(VwWord c) const noexcept {
        if (c < 0x20 || c > 0xFF) return {};
        return decoder_.glyph(uint8_t(c));
    }

private:
    Decoder &decoder_;

    Writer &writer() noexcept { return static_cast<Writer &>(*this); }
    void put(int number, const VwWord (&args)[4], size_t count) noexcept {
        writer().write(
            Call{routine_info(number), {args[0], args[1], args[2], args[3]}, count, nullptr, 0});
    }
};

}  // namespace sc

#endif
