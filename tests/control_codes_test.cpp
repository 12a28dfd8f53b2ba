// SPDX-License-Identifier: Apache-2.0
// The text control codes: the byte dispatch (characters, hidden text,
// attributes, tabs and special characters, ignored codes) and the
// attribute rules (flags, the stack and its depth limit, the script pair,
// the close code 0x0E).
#include <gtest/gtest.h>

#include "reader_cases.h"

using namespace spt_test;

namespace {

// One chunk: no paragraph end, or breaks answered 0.
const Recorder::BreakPolicy kNever = Recorder::never_stop;

Case one_chunk(const char *name, const char *bytes, const char *calls) {
    return {name, bytes, kNever, std::string("@start;") + calls + "; BreakOut(2,0)"};
}

const Case kDispatchCases[] = {
    one_chunk("0x02 opens code 2", "02", "CharAttrSet(2,1)"),
    one_chunk("0x05 opens code 3", "05", "CharAttrSet(3,1)"),
    one_chunk("0x15 opens code 4", "15", "CharAttrSet(4,1)"),
    one_chunk("0x17 opens code 13", "17", "CharAttrSet(13,1)"),
    one_chunk("0x18 opens code 12", "18", "CharAttrSet(12,1)"),
    one_chunk("0x11 opens code 10", "11", "CharAttrSet(10,1)"),
    one_chunk("0x13 opens code 11", "13", "CharAttrSet(11,1)"),
    one_chunk("0x09 is a tab", "09", "SpecialCharOut(1,1)"),
    one_chunk("0x0C is special character 4", "0c", "SpecialCharOut(4,1)"),
    one_chunk("0x1C is special character 6", "1c", "SpecialCharOut(6,1)"),
    one_chunk("0x1E is special character 3", "1e", "SpecialCharOut(3,1)"),
    one_chunk("0x1F is a blank", "1f", "CharOut(0x20)"),
    one_chunk("0x20 to 0xFF are characters, 0x7F and 0xFF too", "20 'A' 7e 7f 80 ff",
              "CharOut(0x20); 'A'; CharOut(0x7e); CharOut(0x7f); CharOut(0x80); CharOut(0xff)"),
    one_chunk("codes without a meaning produce nothing",
              "00 01 03 04 07 08 0a 10 12 14 16 19 1a 1b 1d 'a'", "'a'"),
    one_chunk("0x0D reports a paragraph break", "'a' 0d 0d 'b'",
              "'a'; BreakOut(1,0); BreakOut(1,0); 'b'"),
    one_chunk("hidden text: characters with type 6, 0x1F still a blank",
              "0f 'a' 1f 7f ff 09 0c 0d 0e 'b'",
              "hidden'a'; CharOut(0x20); CharOutEx(0x7f,6); CharOutEx(0xff,6);"
              "SpecialCharOut(1,1); SpecialCharOut(4,1); BreakOut(1,0); 'b'"),
    one_chunk("0x0F twice, one 0x0E ends hidden text", "0f 0f 'a' 0e 'b'", "hidden'a'; 'b'"),
};

const Case kAttributeCases[] = {
    one_chunk("0E with nothing open does nothing", "0e 'a' 0e", "'a'"),
    one_chunk("02 02 0E 0E: the second close only empties the stack", "02 02 0e 0e 02",
              "CharAttrSet(2,1); CharAttrSet(2,0); CharAttrSet(2,1)"),
    one_chunk("02 15 0E 0E: closes report the stack, clear flag 0 first", "02 15 0e 0e",
              "CharAttrSet(2,1); CharAttrSet(4,1); CharAttrSet(4,0); CharAttrSet(2,0)"),
    one_chunk("02 15 0E 15: flag 1 still on, stacked again unreported", "02 15 0e 15 0e 0e",
              "CharAttrSet(2,1); CharAttrSet(4,1); CharAttrSet(4,0); CharAttrSet(4,0)"),
    one_chunk("11 11: once on, the second pushes nothing", "11 11 0e 0e",
              "CharAttrSet(10,1); CharAttrSet(10,0)"),
    one_chunk("13 13: once on", "13 13 0e 0e", "CharAttrSet(11,1); CharAttrSet(11,0)"),
    one_chunk("02 11 13: back to neither, depth restored", "02 11 13 0e",
              "CharAttrSet(2,1); CharAttrSet(10,1); CharAttrSet(10,0); CharAttrSet(2,0)"),
    one_chunk("13 11: back to neither", "13 11 0e", "CharAttrSet(11,1); CharAttrSet(11,0)"),
    one_chunk("13 11 11: through neither to code 10", "13 11 11 0e",
              "CharAttrSet(11,1); CharAttrSet(11,0); CharAttrSet(10,1); CharAttrSet(10,0)"),
    one_chunk("the shift unstacks without reading the stack", "13 02 11 0e",
              "CharAttrSet(11,1); CharAttrSet(2,1); CharAttrSet(11,0); CharAttrSet(11,0)"),
    one_chunk("0E clears flag 0 first, not the flag of the code it reports", "02 15 0e 02 15",
              "CharAttrSet(2,1); CharAttrSet(4,1); CharAttrSet(4,0); CharAttrSet(2,1)"),
    // The second 0E finds no flag on and empties the stack at depth 2; the
    // eight openings after it fill entries 0 to 7, the last one 12.
    one_chunk("a close with no flag on empties the whole stack",
              "02 02 02 0e 0e 15 17 18 05 11 15 17 18 0e",
              "CharAttrSet(2,1); CharAttrSet(2,0); CharAttrSet(4,1); CharAttrSet(13,1);"
              "CharAttrSet(12,1); CharAttrSet(3,1); CharAttrSet(10,1); CharAttrSet(12,0)"),
    // Eight 0x02 fill the stack; the ninth opening is reported, not stacked,
    // so no close ever reports it.
    one_chunk("depth limit 8: a ninth opening by 0x15", "02 02 02 02 02 02 02 02 15 0e 0e 0e 0e",
              "CharAttrSet(2,1); CharAttrSet(4,1); CharAttrSet(2,0); CharAttrSet(2,0)"),
    one_chunk("depth limit 8: a ninth opening by 0x11", "02 02 02 02 02 02 02 02 11 0e 0e 0e",
              "CharAttrSet(2,1); CharAttrSet(10,1); CharAttrSet(2,0); CharAttrSet(2,0)"),
    one_chunk("hidden text inside an attribute: 0E ends the hidden text only",
              "02 0f 'a' 0e 'b' 0e 'c'", "CharAttrSet(2,1); hidden'a'; 'b'; CharAttrSet(2,0); 'c'"),
    one_chunk("attributes inside hidden text behave as usual", "0f 02 'a' 0e 0e 'b'",
              "CharAttrSet(2,1); hidden'a'; CharAttrSet(2,0); 'b'"),
    // Each chunk start reports the flags still on (and clears the stack
    // entries, so every close reports code 0): one close per chunk shows
    // the order 0, 6, 1, 2, 3, 5 in which the flags go off.
    {"0E clears the flags in the order 0 6 1 2 3 5",
     "11 18 17 15 05 02 0d 0e 0d 0e 0d 0e 0d 0e 0d 0e 0d 0e 0d 0e 0d", Recorder::answer_like_dummy,
     "@start; CharAttrSet(10,1); CharAttrSet(12,1); CharAttrSet(13,1); CharAttrSet(4,1);"
     "CharAttrSet(3,1); CharAttrSet(2,1); BreakOut(1,0); --@7;"
     "@start; CharAttrSet(2,1); CharAttrSet(4,1); CharAttrSet(13,1); CharAttrSet(12,1);"
     "CharAttrSet(10,1); CharAttrSet(3,1); CharAttrSet(0,0); BreakOut(1,0); --@9;"
     "@start; CharAttrSet(4,1); CharAttrSet(13,1); CharAttrSet(12,1); CharAttrSet(10,1);"
     "CharAttrSet(3,1); CharAttrSet(0,0); BreakOut(1,0); --@11;"
     "@start; CharAttrSet(4,1); CharAttrSet(13,1); CharAttrSet(12,1); CharAttrSet(10,1);"
     "CharAttrSet(0,0); BreakOut(1,0); --@13;"
     "@start; CharAttrSet(13,1); CharAttrSet(12,1); CharAttrSet(10,1); CharAttrSet(0,0);"
     "BreakOut(1,0); --@15;"
     "@start; CharAttrSet(12,1); CharAttrSet(10,1); CharAttrSet(0,0); BreakOut(1,0); --@17;"
     "@start; CharAttrSet(10,1); CharAttrSet(0,0); BreakOut(1,0); --@19;"
     "@start; BreakOut(1,0); --@21; @start; BreakOut(2,0)"},
};

TEST(ControlCodes, Dispatch) {
    for (const Case &c : kDispatchCases) run_case(c);
}

TEST(ControlCodes, Attributes) {
    for (const Case &c : kAttributeCases) run_case(c);
}

}  // namespace
