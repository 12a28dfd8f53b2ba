// SPDX-License-Identifier: Apache-2.0
// The ruler reader: decimal measures, the default ruler and the ruler
// record parser, driven through the exported ascii2dec, default_ruler and
// get_ruler_info with the recording test host.
//
// Parser cases are one table row each: the record body, the calls it must
// make and the fields it must leave.  Calls are compared as one trace
// string: a byte echoed as SOCharOutEx(byte, 6) appears as itself (or
// \xNN when it is not plain printable ASCII), every other call as
// "[Call.text()]", and a whole well-formed list of 30 tab stops as
// "[Stops]"; the stops themselves are checked against the tabStops field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_host.h"

using namespace spt_test;

namespace {

// ------------------------------------------------------------------------
// Shared pieces
// ------------------------------------------------------------------------

std::string hex_byte(VwWord b) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", unsigned(b) & 0xFF);
    return text;
}

bool is_echo(const Call &c) { return c.id == SO_CHAROUTEX && c.args.size() == 2 && c.args[1] == 6; }

// Begin, exactly 30 plain ruler stops, End, starting at calls[i].
bool is_stop_list(const std::vector<Call> &calls, size_t i) {
    if (i + 31 >= calls.size() || calls[i].id != SO_TABSTOPSBEGIN ||
        calls[i + 31].id != SO_TABSTOPSEND)
        return false;
    for (size_t j = i + 1; j <= i + 30; ++j)
        if (calls[j].id != SO_TABSTOPADD) return false;
    return true;
}

std::string trace(const std::vector<Call> &calls) {
    std::string out;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call &c = calls[i];
        if (is_echo(c)) {
            const VwWord b = c.args[0];
            if (b >= 0x20 && b < 0x7F && b != '[' && b != '\\') out += char(b);
            else out += hex_byte(b);
        } else if (is_stop_list(calls, i)) {
            out += "[Stops]";
            i += 31;
        } else {
            out += "[" + c.text() + "]";
        }
    }
    return out;
}

// Every stop list in calls holds plain stops at the columns of `stops`
// in twips.
void expect_stop_lists_match(const std::vector<Call> &calls, const int32_t *stops) {
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!is_stop_list(calls, i)) continue;
        for (int j = 0; j < VW_TAB_STOP_COUNT; ++j) {
            const TabStopRec &s = calls[i + 1 + j].stop;
            EXPECT_EQ(s.type, VW_TAB_PLAIN) << "stop " << j;
            EXPECT_EQ(s.character, 0) << "stop " << j;
            EXPECT_EQ(s.fill, 0) << "stop " << j;
            EXPECT_EQ(s.position, stops[j] * VW_TWIPS_PER_COLUMN) << "stop " << j;
        }
    }
}

// `stored` followed by steps of `interval` up to 30 stops.
std::vector<int32_t> extended(std::vector<int32_t> stored, int32_t interval) {
    while (stored.size() < VW_TAB_STOP_COUNT) stored.push_back(stored.back() + interval);
    return stored;
}

std::vector<int32_t> stops_of(const SptData &d) {
    return std::vector<int32_t>(d.tabStops, d.tabStops + VW_TAB_STOP_COUNT);
}

constexpr uint8_t kPattern = 0x5A;  // fills every byte a test did not set

// ------------------------------------------------------------------------
// ascii2dec
// ------------------------------------------------------------------------

struct MeasureCase {
    const char *text;
    VwWord hundredths;
};

// clang-format off
const MeasureCase kMeasureCases[] = {
    {"1.5", 150},     {"2", 200},       {"0.25", 25},     {"1.05", 105},
    {"1.234", 123},   {"12.5", 1250},   {"5.", 500},      {".", 0},
    {"", 0},          {"655.35", 65535}, {"655.36", 0},   {"700", 4464},
    // Beyond the worked values: an integer part of 65536 wraps before it is
    // scaled; any byte counts as its unsigned code minus '0', a second point
    // in the fraction as well ('.' - '0' is -2).
    {"65536", 0},     {"A", 1700},      {"\xff", 20700},  {"1.2.3", 118},
};
// clang-format on

TEST(RulerMeasure, WorkedValuesInHundredths) {
    SptProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    std::memset(proc, kPattern, sizeof *proc);
    for (const MeasureCase &c : kMeasureCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        // The second argument has no effect.
        EXPECT_EQ(ascii2dec(c.text, nullptr), c.hundredths);
        EXPECT_EQ(ascii2dec(c.text, proc), c.hundredths);
    }
    VwFreeProc(proc);
}

// ------------------------------------------------------------------------
// default_ruler
// ------------------------------------------------------------------------

std::vector<std::string> default_ruler_calls() {
    std::vector<std::string> out{"TabStopsBegin()"};
    for (int j = 1; j <= VW_TAB_STOP_COUNT; ++j)
        out.push_back("TabStop(type=1,char=0,fill=0,pos=" + std::to_string(720 * j) + ")");
    out.insert(out.end(), {"TabStopsEnd()", "ParaMarginsSet(0,9360)", "ParaAlignSet(1)"});
    return out;
}

TEST(RulerDefault, SetsItsFieldsAndMakesItsCallsEveryTime) {
    MemoryFile file;
    Recorder out;
    SptProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    std::memset(proc, kPattern, sizeof *proc);
    VwCharFile *handle = nullptr;
    VwLocalUp(file.block(), &handle, proc);
    ASSERT_NE(handle, nullptr);
    out.install(proc);
    // Fields the default ruler leaves alone keep odd values, and the mask
    // has every bit set.
    proc->data.save.paraAlign = 3;
    proc->data.save.lineSpacing = 300;
    proc->data.save.firstIndent = 720;
    std::memset(proc->data.tabAlignMask, 0xFF, sizeof proc->data.tabAlignMask);

    SptData expected;
    std::memcpy(&expected, &proc->data, sizeof expected);
    expected.leftMargin = 0;
    expected.rightMargin = 9360;
    expected.tabInterval = 5;
    std::memset(expected.tabAlignMask, 0, sizeof expected.tabAlignMask);
    for (int j = 0; j < VW_TAB_STOP_COUNT; ++j) expected.tabStops[j] = 5 * (j + 1);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("call " + std::to_string(round));
        out.calls.clear();
        default_ruler(proc);
        EXPECT_EQ(out.texts(), default_ruler_calls());
        EXPECT_EQ(stops_of(proc->data), stops_of(expected));
        EXPECT_EQ(proc->data.tabAlignMask[0] | proc->data.tabAlignMask[1] |
                      proc->data.tabAlignMask[2] | proc->data.tabAlignMask[3],
                  0);
        // Not one other byte of the data changed.
        EXPECT_EQ(std::memcmp(&proc->data, &expected, sizeof expected), 0);
    }

    VwBlockFile *back = nullptr;
    VwLocalDown(handle, &back, proc);
    EXPECT_EQ(back, file.block());
    VwFreeProc(proc);
}

// ------------------------------------------------------------------------
// get_ruler_info: one record
// ------------------------------------------------------------------------

// The stops before a record: a first stop of 7 and others that no rule
// of the parser produces.
std::vector<int32_t> start_stops() {
    std::vector<int32_t> out{7};
    for (int j = 1; j < VW_TAB_STOP_COUNT; ++j) out.push_back(1000 + j);
    return out;
}
constexpr int16_t kStartInterval = 3;

// The fields before a record.  Margins at columns 2 and 60 and a spacing of
// 300 differ from what the end steps put there; the mask is all set.
struct Start {
    uint8_t align = 1;
    uint16_t spacing = 300;
    int32_t first = 0;
    int32_t left = 288;
    int32_t right = 8640;
    VwWord breakAnswer = SO_BREAK_EOF;  // what SODummy would answer
};

// The fields after a record; the defaults are those of a record that sets
// nothing.
struct Expect {
    uint8_t align = 1;
    uint16_t spacing = 300;
    int32_t first = 0;
    int32_t left = 0;
    int32_t right = 9360;
    std::vector<int32_t> stops = {5};  // stored stops, extended by interval
    int16_t interval = 5;
    bool maskCleared = true;
};

// What one call of get_ruler_info did.
struct Outcome {
    std::vector<Call> calls;
    SptData data;
    uint32_t tell = 0;  // VwCharTell afterwards
    VwWord result = 0;
    size_t seeks = 0;  // seeks of the host file
};

// Wraps `contents` in a handle over a MemoryFile, sets the fields of
// `start` and runs get_ruler_info once from position 0.  Every byte of the
// instance that the test does not set holds kPattern.
Outcome parse(const Bytes &contents, const Start &start, std::vector<size_t> readSizes = {}) {
    MemoryFile file(contents);
    file.readSizes = std::move(readSizes);
    Recorder out;
    out.breakPolicy = [&](VwWord, size_t) { return start.breakAnswer; };
    Outcome o;
    SptProc *proc = VwAllocProc();
    if (proc == nullptr) {
        ADD_FAILURE() << "VwAllocProc failed";
        return o;
    }
    std::memset(proc, kPattern, sizeof *proc);
    VwCharFile *handle = nullptr;
    VwLocalUp(file.block(), &handle, proc);
    if (handle == nullptr) {
        ADD_FAILURE() << "VwLocalUp gave no handle";
        VwFreeProc(proc);
        return o;
    }
    out.install(proc);
    SptData &d = proc->data;
    d.save.paraAlign = start.align;
    d.save.lineSpacing = start.spacing;
    d.save.firstIndent = start.first;
    d.leftMargin = start.left;
    d.rightMargin = start.right;
    d.tabInterval = kStartInterval;
    std::memset(d.tabAlignMask, 0xFF, sizeof d.tabAlignMask);
    const std::vector<int32_t> stops = start_stops();
    std::copy(stops.begin(), stops.end(), d.tabStops);
    SptData before;
    std::memcpy(&before, &d, sizeof before);

    o.result = get_ruler_info(handle, proc);
    o.calls = out.calls;
    std::memcpy(&o.data, &d, sizeof o.data);
    o.tell = uint32_t(VwCharTell(handle));
    o.seeks = file.count(FileOp::Seek);

    // The parser writes only its own fields: put them into the copy taken
    // before, and nothing else may differ.
    before.save.paraAlign = d.save.paraAlign;
    before.save.lineSpacing = d.save.lineSpacing;
    before.save.firstIndent = d.save.firstIndent;
    before.leftMargin = d.leftMargin;
    before.rightMargin = d.rightMargin;
    before.tabInterval = d.tabInterval;
    std::memcpy(before.tabAlignMask, d.tabAlignMask, sizeof before.tabAlignMask);
    std::memcpy(before.tabStops, d.tabStops, sizeof before.tabStops);
    EXPECT_EQ(std::memcmp(&before, &d, sizeof before), 0)
        << "a field outside the ruler fields changed";

    VwBlockFile *back = nullptr;
    VwLocalDown(handle, &back, proc);
    VwFreeProc(proc);
    return o;
}

bool reads_end_of_file(const std::vector<Call> &calls) {
    for (const Call &c : calls)
        if (c.id == SO_BREAKOUT) return true;
    return false;
}

struct Case {
    const char *name;
    std::string body;  // a record ended by the line feed that ends it, or by the end of the file
    std::string trace;
    Expect expect = {};
    Start start = {};
};
// Shown by its name (the default would print the object's bytes, padding
// included).
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The end of a record that sets neither indent nor alignment.
std::string end(int spacing = 300) {
    return "[ParaSpacingSet(3," + std::to_string(spacing) + ",0,0)][Stops]";
}
const std::string kEof = "[BreakOut(2,0)]";

// "1 2 3 ... 30 ": a list of 30 stops.
std::string thirty_stops() {
    std::string out;
    for (int j = 1; j <= 30; ++j) out += std::to_string(j) + " ";
    return out;
}
std::vector<int32_t> one_to_thirty() {
    std::vector<int32_t> out;
    for (int j = 1; j <= 30; ++j) out.push_back(j);
    return out;
}

// clang-format off
const Case kCases[] = {
    // The main loop.
    {"EmptyRecord", "\n", end()},
    {"PrintableEchoedControlDropped", {"ab \x01\0\t\r\x7f\x80\xff" "z\n", 12},
     "ab \\x7f\\x80\\xffz" + end()},
    {"UnitSeparatorIsBlankOfType2", "a\x1f\x1f" "b\n",
     "a[CharOutEx(0x20,2)][CharOutEx(0x20,2)]b" + end()},
    {"LowerCaseLettersAreNoCommands", "lritj5,\n", "lritj5," + end()},

    // "L", "R", "I".
    {"MarginsAndIndentEndedByCarriageReturn", "L10,R60,I5\r\n",
     "L10,R60,I5[ParaIndentsSet(1440,720,720)]" + end(),
     {.first = 720, .left = 1440, .right = 8640}},
    {"IndentReportsMarginsAsTheyStand", "I5,L10,\n",
     "I5,[ParaIndentsSet(288,720,720)]L10," + end(), {.first = 720, .left = 1440}},
    {"MarginsWithoutDigitKeepTheirValue", "L,Rx,\n", "L,Rx," + end(),
     {.left = 288, .right = 8640}},
    {"IndentWithoutDigitIsZeroAndReported", "I,\n",
     "I,[ParaIndentsSet(288,720,0)]" + end(), {}, {.first = 720}},
    {"OnlyThreeDigitsCount", "L1234,\n", "L1234," + end(), {.left = 17712}},
    {"DigitsPickedOutOfOtherBytes", "R 7x0,\n", "R 7x0," + end(), {.right = 10080}},
    {"CommandLettersInsideValueAreNoCommands", "LR5I,\n", "LR5I," + end(),
     {.left = 720}},
    {"ValueEchoesControlBytesAndLineFeeds", "L1\x01\n2\x1f\r\n",
     "L1\\x01\\x0a2\\x1f" + end(), {.left = 1728}},
    {"MarginEndedByEndOfFile", "L5,R70", "L5,R70" + kEof + end(),
     {.left = 720, .right = 10080}},
    {"IndentEndedByEndOfFile", "I5",
     "I5[ParaIndentsSet(288,720,720)]" + kEof + end(), {.first = 720}},
    {"EveryIndentCommandReports", "I1,I2,\n",
     "I1,[ParaIndentsSet(288,720,144)]I2,[ParaIndentsSet(288,720,288)]" + end(),
     {.first = 288}},
    {"RightMarginPastTheLine", "R999,I0,\n",
     "R999,I0,[ParaIndentsSet(288,-134496,0)]" + end(), {.right = 143856}},
    {"FirstIndentResetAndReportedAtTheEnd", "L10\r\n",
     "L10[ParaSpacingSet(3,300,0,0)][ParaIndentsSet(1440,0,0)][Stops]",
     {.left = 1440}, {.first = 720}},
    {"EndStepsInTheirOrder", "\n",
     "[ParaSpacingSet(3,240,0,0)][ParaIndentsSet(0,0,0)][Stops][ParaAlignSet(1)]",
     {.spacing = 240}, {.align = 3, .spacing = 240, .first = 720}},

    // "T".
    {"OneStop", "T8\r\n", "T8" + end(), {.stops = {8}, .interval = 8}},
    {"ThreeStops", "T5 10 20\r\n", "T5 10 20" + end(),
     {.stops = {5, 10, 20}, .interval = 10}},
    {"NegativeInterval", "T50 40\r\n", "T50 40" + end(),
     {.stops = {50, 40}, .interval = -10}},
    {"CommaAtOnceKeepsFirstStop", "T,\n", "T" + end(), {.stops = {7}, .interval = 7}},
    {"CarriageReturnAtOnceKeepsFirstStop", "T\r\n", "T" + end(),
     {.stops = {7}, .interval = 7}},
    {"EndOfFileAtOnceKeepsFirstStop", "T", "T" + kEof + end(),
     {.stops = {7}, .interval = 7}},
    {"CommaInsideStopIsEchoed", "T5 10,\r\n", "T5 10," + end(),
     {.stops = {5, 10}, .interval = 5}},
    {"CommaWhereStopCouldBeginEndsList", "T5 ,L3,\n", "T5 L3," + end(),
     {.left = 432, .stops = {5}, .interval = 5}},
    {"SecondSpaceBeginsNextStop", "T5  10\r\n", "T5  10" + end(),
     {.stops = {5, 10}, .interval = 5}},
    {"ThreeSpacesStoreColumnZero", "T5   10\r\n", "T5   10" + end(),
     {.stops = {5, 0, 10}, .interval = 10}},
    {"StopWithoutDigitsIsZero", "Tab 7\r\n", "Tab 7" + end(),
     {.stops = {0, 7}, .interval = 7}},
    {"OnlyThreeDigitsCountInStop", "T1234 5\r\n", "T1234 5" + end(),
     {.stops = {123, 5}, .interval = -118}},
    {"StopEchoesControlBytesAndLineFeeds", "T5\n1\x1f" "0\r\n",
     "T5\\x0a1\\x1f0" + end(), {.stops = {510}, .interval = 510}},
    {"StopEndedByEndOfFile", "T5 1", "T5 1" + kEof + end(),
     {.stops = {5, 1}, .interval = -4}},
    {"ThirtyStopsThenFirstByteOfNextConsumed", "T" + thirty_stops() + "9L4,\r\n",
     "T" + thirty_stops() + "L4," + end(),
     {.left = 576, .stops = one_to_thirty(), .interval = 1}},
    {"SecondListStoresBehindFirst", "T5 10 ,T20 30\r\n", "T5 10 T20 30" + end(),
     {.stops = {5, 10, 20, 30}, .interval = 10}},
    {"SecondListAfterThirtyStoresNothing", "T" + thirty_stops() + ",T7 8\r\n",
     "T" + thirty_stops() + "T 8" + end(), {.stops = one_to_thirty(), .interval = 1}},

    // "J".
    {"JustifiedReportedEvenWhenInForce", "J\r\n", "J[ParaAlignSet(4)]" + end(),
     {.align = 4}, {.align = 4}},
    {"JustifiedTakesTheRWhichIsNoMargin", "JR5,\n", "J[ParaAlignSet(4)]5," + end(),
     {.align = 4}},
    {"SpaceRIsRight", "J R\n", "J[ParaAlignSet(2)]" + end(), {.align = 2}},
    {"SpaceRWhenRightInForceIsNotReported", "J R\n", "J" + end(), {.align = 2},
     {.align = 2}},
    {"SpaceCIsCentred", "J C\n", "J[ParaAlignSet(3)]" + end(), {.align = 3}},
    {"SpaceOtherKeepsAlignmentFromReset", "J x\n", "J" + end(), {.align = 3},
     {.align = 3}},
    {"JustifiedTakesLineFeed", "J\nL5,\n", "J[ParaAlignSet(4)]L5," + end(),
     {.align = 4, .left = 720}},
    {"SpaceThenLineFeedChangesNothing", "J \nL5,\n", "JL5," + end(),
     {.align = 2, .left = 720}, {.align = 2}},
    {"EndOfFileAfterLetterIsJustified", "J", "J[ParaAlignSet(4)]" + kEof + end(),
     {.align = 4}},
    {"EndOfFileAfterSpaceChangesNothing", "J ", "J" + kEof + end(), {.align = 2},
     {.align = 2}},

    // The spacing command.
    {"SpacingLines", "Spacing 2\r\n", "S" + end(480), {.spacing = 480}},
    {"SpacingPoints", "spacing 12pt\r\n", "s" + end(240), {.spacing = 240}},
    {"SpacingInches", "Spacing 1in\r\n", "S" + end(1440), {.spacing = 1440}},
    {"SpacingCentimetres", "Spacing 2cm\r\n", "S" + end(1133), {.spacing = 1133}},
    {"SpacingMillimetres", "Spacing 5mm\r\n", "S" + end(283), {.spacing = 283}},
    {"SpacingUnknownUnit", "Spacing 2xx\r\n", "S" + end(240), {.spacing = 240}},
    {"SpacingKeywordAlone", "Spacing\r\n", "S" + end(0), {.spacing = 0}},
    {"SpacingSpaceEndsUnit", "Spacing 12 pt\r\n", "Spt" + end(2880), {.spacing = 2880}},
    {"SpacingUnitTakesLineFeed", "Spacing 2\nL5,\n", "S" + end(240), {.spacing = 240}},
    {"SpacingDecimalPointBeginsUnit", "Spacing 1.5\r\n", "S" + end(240),
     {.spacing = 240}},
    {"SpacingUnitLi", "Spacing 3li\r\n", "S" + end(720), {.spacing = 720}},
    {"SpacingUnitByFirstTwoLetters", "Spacing 3lines\r\n", "S" + end(720),
     {.spacing = 720}},
    {"SpacingUnitPo", "Spacing 10po\r\n", "S" + end(200), {.spacing = 200}},
    {"SpacingUnitPi", "Spacing 2pi\r\n", "S" + end(480), {.spacing = 480}},
    {"SpacingUnitUpperCase", "Spacing 2PIcas\r\n", "S" + end(480), {.spacing = 480}},
    {"SpacingUnitUpperCaseInches", "Spacing 2IN\r\n", "S" + end(2880),
     {.spacing = 2880}},
    {"SpacingUnitMixedCase", "Spacing 1Cm\r\n", "S" + end(566), {.spacing = 566}},
    {"SpacingOneByteUnit", "Spacing 3p\r\n", "S" + end(240), {.spacing = 240}},
    {"SpacingSeveralSpaces", "Spacing    2\r\n", "S" + end(480), {.spacing = 480}},
    {"SpacingNoSpace", "Spacing2\r\n", "S" + end(480), {.spacing = 480}},
    {"SpacingCommaEndsUnit", "Spacing 2in,L5,\n", "SL5," + end(2880),
     {.spacing = 2880, .left = 720}},
    {"SpacingWrapsTo16Bits", "Spacing 600in\r\n", "S" + end(12032), {.spacing = 12032}},
    {"SpacingNumberOf23Digits", "Spacing " + std::string(22, '0') + "2in\r\n",
     "S" + end(2880), {.spacing = 2880}},
    {"SpacingDigit24BeginsUnit", "Spacing " + std::string(23, '0') + "2in\r\n",
     "S" + end(240), {.spacing = 240}},
    {"SpacingUnitOf23BytesLosesNextByte", "Spacing 2in" + std::string(21, 'x') + "L5,\n",
     "S5," + end(2880), {.spacing = 2880}},
    {"SpacingUnitOf24BytesLosesItsLast", "Spacing 2in" + std::string(22, 'x') + "L5,\n",
     "SL5," + end(2880), {.spacing = 2880, .left = 720}},
    {"MisspeltKeywordRestReadByMainLoop", "Spaxing 2\n", "Sing 2" + end()},
    {"MisspeltKeywordMainLoopActsOnCommands", "SpaceL5,\n", "SL5," + end(),
     {.left = 720}},
    {"MisspeltKeywordDifferingByteIsLost", "SpacLng 5,\n", "Sng 5," + end()},
    {"KeywordCutByLineFeed", "Spac\nL5,\n", "SL5," + end(), {.left = 720}},
    {"KeywordCutByEndOfFile", "Spac", "S" + kEof + end()},
    {"EndOfFileAfterKeywordFillsUnit", "Spacing", "S" + kEof + end(240),
     {.spacing = 240}},
    {"EndOfFileAfterNumberFillsUnit", "Spacing 2", "S" + kEof + end(240),
     {.spacing = 240}},
    {"LowerCaseSInTextSwallowsNextByte", "as is\n", "asis" + kEof + end()},

    // The end of the file and the host's answer to SOBreakOut(2, 0).
    {"BreakAnswer1ReturnsAtOnce", "L10,R60,I5,J R,Spacing 2,T8 16",
     "L10,R60,I5,[ParaIndentsSet(1440,720,720)]J[ParaAlignSet(2)],ST8 16" + kEof,
     {.align = 2, .spacing = 480, .first = 720, .left = 1440, .right = 8640,
      .stops = {8, 16}, .interval = 8, .maskCleared = false},
     {.breakAnswer = 1}},
    {"BreakAnswer1OnEmptyRecord", "", kEof,
     {.left = 288, .right = 8640, .stops = start_stops(), .interval = kStartInterval,
      .maskCleared = false},
     {.breakAnswer = 1}},
    {"BreakAnswer1KeepsWhatEndStepsWouldReset", "T8 16", "T8 16" + kEof,
     {.align = 3, .first = 720, .left = 288, .right = 8640, .stops = {8, 16},
      .interval = 8, .maskCleared = false},
     {.align = 3, .first = 720, .breakAnswer = 1}},
    {"BreakAnswer0DoesEndSteps", "T8 16",
     "T8 16" + kEof + "[ParaSpacingSet(3,300,0,0)][ParaIndentsSet(0,0,0)][Stops][ParaAlignSet(1)]",
     {.stops = {8, 16}, .interval = 8}, {.align = 3, .first = 720, .breakAnswer = 0}},
    {"BreakAnswer0x10001IsNot1", "T8 16",
     "T8 16" + kEof + "[ParaSpacingSet(3,300,0,0)][ParaIndentsSet(0,0,0)][Stops][ParaAlignSet(1)]",
     {.stops = {8, 16}, .interval = 8}, {.align = 3, .first = 720, .breakAnswer = 0x10001}},
};
// clang-format on

class RulerRecord : public ::testing::TestWithParam<Case> {};

// Each row with the host file delivering everything at once and 1, 2, 3,
// 7, 2047 and 2048 bytes per read; a record that ends at a line feed once
// more with further bytes behind it, which must stay unread.
TEST_P(RulerRecord, CallsFieldsAndPosition) {
    const Case &c = GetParam();
    const bool eof = c.trace.find(kEof) != std::string::npos;
    struct Variant {
        const char *name;
        std::vector<size_t> readSizes;
        std::string tail;
    };
    std::vector<Variant> variants = {
        {"whole reads", {}, ""},        {"1-byte reads", {1}, ""}, {"2-byte reads", {2}, ""},
        {"3-byte reads", {3}, ""},      {"7-byte reads", {7}, ""}, {"2047-byte reads", {2047}, ""},
        {"2048-byte reads", {2048}, ""}};
    if (!eof) {
        variants.push_back({"bytes behind the record", {}, "L7,T9\n"});
        variants.push_back({"bytes behind the record, 1-byte reads", {1}, "L7,T9\n"});
    }
    const Expect &e = c.expect;
    const std::vector<int32_t> stops = extended(e.stops, e.interval);
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        const Outcome o = parse(bytes(c.body + v.tail), c.start, v.readSizes);
        EXPECT_EQ(trace(o.calls), c.trace);
        expect_stop_lists_match(o.calls, o.data.tabStops);
        EXPECT_EQ(o.data.save.paraAlign, e.align);
        EXPECT_EQ(o.data.save.lineSpacing, e.spacing);
        EXPECT_EQ(o.data.save.firstIndent, e.first);
        EXPECT_EQ(o.data.leftMargin, e.left);
        EXPECT_EQ(o.data.rightMargin, e.right);
        EXPECT_EQ(o.data.tabInterval, e.interval);
        EXPECT_EQ(stops_of(o.data), stops);
        const uint8_t *mask = o.data.tabAlignMask;
        const bool cleared = (mask[0] | mask[1] | mask[2] | mask[3]) == 0;
        const bool kept = (mask[0] & mask[1] & mask[2] & mask[3]) == 0xFF;
        EXPECT_TRUE(e.maskCleared ? cleared : kept);
        if (eof) {
            // At the end: every read from here on gives -1.
            EXPECT_GT(o.tell, c.body.size());
        } else {
            EXPECT_EQ(o.tell, c.body.size()) << "not just after the line feed";
        }
        if (c.start.breakAnswer == 1 && eof) {
            EXPECT_EQ(o.result, 0);
        }
        EXPECT_EQ(o.seeks, 0u) << "the parser seeked";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RulerRecord, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------------------
// get_ruler_info: any bytes
// ------------------------------------------------------------------------

// The echoed bytes, in order.
std::string echoes(const std::vector<Call> &calls) {
    std::string out;
    for (const Call &c : calls)
        if (is_echo(c)) out += char(c.args[0]);
    return out;
}

bool same(const Outcome &a, const Outcome &b) {
    return a.calls == b.calls && a.tell == b.tell && a.result == b.result &&
           std::memcmp(&a.data, &b.data, sizeof a.data) == 0;
}

// What holds for every record: the parse stops just after a line feed
// without reading the end of the file, or at the end of the file; it echoes
// only bytes it read, in their order; and, unless the host asked it to
// stop, it ends with one full list of 30 stops that matches the fields.
void expect_sound(const Bytes &contents, const Start &start, const Outcome &o) {
    const bool eof = reads_end_of_file(o.calls);
    if (eof) {
        EXPECT_GT(o.tell, contents.size());
    } else {
        ASSERT_GE(o.tell, 1u);
        ASSERT_LE(o.tell, contents.size());
        EXPECT_EQ(contents[o.tell - 1], '\n');
    }
    const size_t read = std::min<size_t>(o.tell, contents.size());
    const std::string echoed = echoes(o.calls);
    size_t at = 0;
    for (size_t i = 0; i < read && at < echoed.size(); ++i)
        if (contents[i] == uint8_t(echoed[at])) ++at;
    EXPECT_EQ(at, echoed.size()) << "echoed a byte it did not read";

    if (eof && start.breakAnswer == 1) {
        ASSERT_FALSE(o.calls.empty());
        EXPECT_EQ(o.calls.back().text(), "BreakOut(2,0)");
        EXPECT_EQ(o.result, 0);
        return;
    }
    size_t lists = 0, spacings = 0;
    for (size_t i = 0; i < o.calls.size(); ++i) {
        lists += is_stop_list(o.calls, i);
        spacings += o.calls[i].id == SO_PARASPACINGSET;
    }
    EXPECT_EQ(lists, 1u);
    EXPECT_EQ(spacings, 1u);
    expect_stop_lists_match(o.calls, o.data.tabStops);
    const uint8_t *mask = o.data.tabAlignMask;
    EXPECT_EQ(mask[0] | mask[1] | mask[2] | mask[3], 0);
    EXPECT_GE(o.data.save.paraAlign, 1);
    EXPECT_LE(o.data.save.paraAlign, 4);
}

// Records rich in commands, separators and control bytes, and any byte at
// all; with lineFeeds, an occasional line feed as well (without, the main
// loop rarely meets one and the record runs long).
Bytes random_record(std::mt19937 &rng, size_t length, bool lineFeeds) {
    static const char kCommon[] = "LRITJSs0123456789 , ,\r\x1f";
    static const char *const kWords[] = {"Spacing ", "spacing", "pacing", "in", "pt", "cm"};
    Bytes out;
    while (out.size() < length) {
        const uint32_t r = rng() % 64;
        if (r < 50) {
            out.push_back(uint8_t(kCommon[rng() % (sizeof kCommon - 1)]));
        } else if (r < 56) {
            for (const char *p = kWords[rng() % 6]; *p; ++p) out.push_back(uint8_t(*p));
        } else if (r < 57 && lineFeeds) {
            out.push_back('\n');
        } else {
            out.push_back(uint8_t(rng()));
        }
    }
    out.resize(length);
    return out;
}

TEST(RulerRobustness, LongRandomRecords) {
    std::mt19937 rng(20240611u);
    for (int iteration = 0; iteration < 400; ++iteration) {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        const Bytes contents = random_record(rng, rng() % 4500, iteration % 2 == 0);
        Start start;
        start.align = uint8_t(1 + rng() % 4);
        start.first = int32_t(rng() % 3) * 144;
        start.breakAnswer = rng() % 4 == 0 ? 1 : SO_BREAK_EOF;
        const Outcome whole = parse(contents, start);
        expect_sound(contents, start, whole);
        // The same outcome whatever sizes the host's reads come in.
        static const std::vector<size_t> kPieces[] = {{1}, {2, 2047}, {7}, {2049}};
        const Outcome pieces = parse(contents, start, kPieces[iteration % 4]);
        EXPECT_TRUE(same(whole, pieces)) << "differs with reads of other sizes";
        if (HasFailure()) return;
    }
}

// Each of a few records cut after every byte: the echo of a cut record is
// the start of the echo of the whole one; a cut before the line feed that
// ends the record reads the end of the file, a cut after it changes
// nothing.
TEST(RulerRobustness, RecordsCutAtEveryByte) {
    const std::string records[] = {
        "L10,R60,I5,J R,Spacing 12pt,T5 10 20\r\n",
        "T" + thirty_stops() + "31 32,I3\r\n",
        "J Cspacing 2in Spaxing L1234,T5   1\x1f"
        "0,Tx\r\nL1\n",
        "Spacing " + std::string(25, '7') + "pi" + std::string(25, 'y') + "\n",
    };
    for (const std::string &record : records) {
        SCOPED_TRACE("record \"" + record + "\"");
        const Start start;
        const Outcome full = parse(bytes(record), start);
        expect_sound(bytes(record), start, full);
        const std::string fullEcho = echoes(full.calls);
        for (size_t cut = 0; cut <= record.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const Bytes prefix = bytes(record.substr(0, cut));
            const Outcome o = parse(prefix, start, {cut % 2 ? 1u : 2048u});
            expect_sound(prefix, start, o);
            EXPECT_EQ(fullEcho.compare(0, echoes(o.calls).size(), echoes(o.calls)), 0);
            if (cut < full.tell) {
                EXPECT_TRUE(reads_end_of_file(o.calls));
            } else {
                EXPECT_TRUE(same(o, full));
            }
            if (HasFailure()) return;
        }
    }
}

}  // namespace
