// SPDX-License-Identifier: Apache-2.0
// Aligned tab fields: the look-ahead from 0x06 to the field's tab and its
// alignment character, the stop list reported again when a stop is newly
// marked, the tab reported ahead and swallowed where it stands, and the
// limit of 30 stops.
#include <gtest/gtest.h>

#include <cstring>

#include "reader_cases.h"

using namespace spt_test;

namespace {

const Recorder::BreakPolicy kNever = Recorder::never_stop;
const Recorder::BreakPolicy kLikeDummy = Recorder::answer_like_dummy;

const Case kFieldCases[] = {
    {"a field marks stop 0 with the byte after its tab", "06 09 2e 31 06", kNever,
     "@start; @aligned 0=2e; SpecialCharOut(1,1); CharOut(0x2e); CharOut(0x31); BreakOut(2,0)"},
    {"a second field marks stop 1", "06 09 '.1' 06 09 ',2'", kNever,
     "@start; @aligned 0=2e; SpecialCharOut(1,1); '.1'; @aligned 0=2e 1=2c;"
     "SpecialCharOut(1,1); ',2'; BreakOut(2,0)"},
    {"after 0x0D stop 0 again: no report, the new character kept",
     "06 09 '.' 0d 06 09 ',' 06 09 ';'", kNever,
     "@start; @aligned 0=2e; SpecialCharOut(1,1); '.'; BreakOut(1,0); SpecialCharOut(1,1); ',';"
     "@aligned 0=2c 1=3b; SpecialCharOut(1,1); CharOut(0x3b); BreakOut(2,0)"},
    {"a ruler between fields clears the marks, not the count", "06 09 '.' 0b 'L5,' 0a 06 09 ','",
     kNever,
     "@start; @aligned 0=2e; SpecialCharOut(1,1); '.'; echo'L5,'; ParaSpacingSet(3,240,0,0);"
     "@stops; BreakOut(1,0); @aligned 1=2c; SpecialCharOut(1,1); ','; BreakOut(2,0)"},
    {"the count goes on into the next chunk, the marks do not", "06 09 '.' 0b 'L5,' 0a 06 09 ','",
     kLikeDummy,
     "@start; @aligned 0=2e; SpecialCharOut(1,1); '.'; echo'L5,'; ParaSpacingSet(3,240,0,0);"
     "@stops; BreakOut(1,0); --@8; echo'L5,'; ParaSpacingSet(3,240,0,0); @stops;"
     "@aligned 1=2c; SpecialCharOut(1,1); ','; BreakOut(2,0)"},
    {"a field without a tab reports nothing and counts nothing", "06 'ab' 06 09 'c'", kNever,
     "@start; 'ab'; @aligned 0=63; SpecialCharOut(1,1); 'c'; BreakOut(2,0)"},
    {"the tab is reported before the text in front of it", "06 'ab' 09 '.'", kNever,
     "@start; @aligned 0=2e; SpecialCharOut(1,1); 'ab.'; BreakOut(2,0)"},
    {"later tabs of a field are plain tabs", "06 09 '.' 09 'x'", kNever,
     "@start; @aligned 0=2e; SpecialCharOut(1,1); '.'; SpecialCharOut(1,1); 'x'; BreakOut(2,0)"},
    {"a tab as the last byte marks its stop with -1", "06 09", kNever,
     "@start; @aligned 0=-1; SpecialCharOut(1,1); BreakOut(2,0)"},
    {"an alignment character 0x06 does not end the look-ahead", "06 09 06 09 'y'", kNever,
     "@start; @aligned 0=06; SpecialCharOut(1,1); @aligned 0=06 1=79; SpecialCharOut(1,1); 'y';"
     "BreakOut(2,0)"},
    {"the look-ahead passes a paragraph end", "06 'a' 0d 'b' 09 'c' 06 09 'd'", kNever,
     "@start; @aligned 0=63; SpecialCharOut(1,1); 'a'; BreakOut(1,0); 'bc'; SpecialCharOut(1,1);"
     "'d'; BreakOut(2,0)"},
    {"a tab beyond the chunk's end is reported again where it stands", "06 'a' 0d 'b' 09 'c'",
     kLikeDummy,
     "@start; @aligned 0=63; SpecialCharOut(1,1); 'a'; BreakOut(1,0); --@3; @start; 'b';"
     "SpecialCharOut(1,1); 'c'; BreakOut(2,0)"},
};

TEST(AlignedTabs, Cases) {
    for (const Case &c : kFieldCases) run_case(c);
}

// Thirty fields mark stops 0 to 29; the 31st marks nothing and reports no
// list, but still reports its tab ahead.  After the 0x0D the count starts
// at stop 0 again.
TEST(AlignedTabs, ThirtyStopsAtMost) {
    Case c{"31 fields in one paragraph", "", kNever, "@start;"};
    std::string marks;
    for (int k = 0; k < 31; ++k) {
        c.bytes += "06 09 'x' ";
        if (k < 30) {
            marks += " " + std::to_string(k) + "=78";
            c.expected += "@aligned" + marks + ";";
        }
        c.expected += "SpecialCharOut(1,1); 'x';";
    }
    c.bytes += "0d 06 09 'y'";
    c.expected += "BreakOut(1,0); SpecialCharOut(1,1); 'y'; BreakOut(2,0)";
    run_case(c);
}

// A save area whose count is already at or past the limit (a host may
// hand back any area the reader gave it, and a paragraph of 40 000 fields
// gives such counts): the field writes nothing outside the 30 stops and
// the mask, reports no list, and still reports its tab.
TEST(AlignedTabs, CountPastTheLimitMarksNothing) {
    for (int16_t count : {int16_t(30), int16_t(31), int16_t(255), int16_t(1000), int16_t(32767),
                          int16_t(-1), int16_t(-32768)}) {
        SCOPED_TRACE(count);
        Document d(doc("06 09 'x' 06 'y'"));
        d.open();
        SptSave save{};
        VwGetData(&save, d.proc);
        save.alignTabIndex = count;
        VwSetData(&save, d.proc);
        d.proc->spare = VwWord(0x5A5A);  // never set by the filter: give it a value to watch
        SptProc before;
        std::memcpy(&before, d.proc, sizeof before);
        EXPECT_EQ(d.read_chunk().texts(),
                  expand("@start; SpecialCharOut(1,1); 'x'; 'y'; BreakOut(2,0)"));
        for (int j = 0; j < 4; ++j) EXPECT_EQ(d.proc->data.tabAlignMask[j], 0) << j;
        for (int j = 0; j < 30; ++j) EXPECT_EQ(d.proc->data.tabStops[j], 5 * (j + 1)) << j;
        EXPECT_EQ(std::memcmp(d.proc->SoTable, before.SoTable, sizeof before.SoTable), 0);
        EXPECT_EQ(d.proc->User1, before.User1);
        EXPECT_EQ(d.proc->User2, before.User2);
        EXPECT_EQ(d.proc->spare, before.spare);
        SptSave after{};
        VwGetData(&after, d.proc);
        if (count >= 30 && count < 32767) {
            EXPECT_EQ(after.alignTabIndex, count + 1);
        }
    }
}

}  // namespace
