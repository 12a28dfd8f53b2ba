// SPDX-License-Identifier: Apache-2.0
// The entry table a host binds through, the information codes and the
// entry points that do nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "test_host.h"

using namespace spt_test;

namespace {

// Checks the table that VwGetRtns fills, the answers of VwGetInfo and the entry points that only
// hand back their first argument. The first tests share one method: memory is filled with a known
// pattern, the call is made, and the whole area is compared, so a missing write and a stray one
// both fail. The last test takes its reader functions from the table alone and drives a full read
// with them, from allocating an instance and raising the file to a handle, through the chunks, to
// lowering the handle and freeing the instance.
template <class F>
VwRoutine r(F *function) {
    return reinterpret_cast<VwRoutine>(function);
}

// Gives each slot its own non-null value, so an untouched entry can be told from a written one and
// from a neighbour's. The values are only compared, never called.
VwRoutine sentinel(int i) { return reinterpret_cast<VwRoutine>(uintptr_t(0xE0000 + i)); }

// Entries 0 to 17, as VwGetRtns writes them whatever the count.
std::vector<VwRoutine> first_eighteen() {
    // The position in this list is the entry number: the two nulls are entries 15 and 16. They
    // must really be written, since the table holds non-null sentinels beforehand.
    return {r(&VwStreamOpen), r(&VwStreamSection),   r(&VwStreamRead),  r(&VwStreamTell),
            r(&VwStreamSeek), r(&VwGetInfo),         r(&VwGetData),     r(&VwSetData),
            r(&VwLocalUp),    r(&VwLocalDown),       r(&VwAllocProc),   r(&VwFreeProc),
            r(&VwSetUser),    r(&VwSetSoRtn),        r(&VwStreamClose), nullptr,
            nullptr,          r(&VwStreamReadRecord)};
}

TEST(EntryTable, FillsEighteenEntriesAndTheNineteenthOnlyWhenThereIsRoom) {
    // clang-format off
    struct Row {
        // Only the low 16 bits decide, taken as unsigned: 0x10000 + 18 acts as 18 and leaves entry
        // 18 alone, while -1 acts as a large count.
        VwWord count;
        bool doSpecial;  // entry 18 written
    } rows[] = {
        {18, false},    {19, true},       {100, true},    {0, false},
        {17, false},    {0xFFFF, true},   {-1, true},     // 65535 as 16 bits
        {0x10000, false},                 // 0 as 16 bits
        {0x10000 + 18, false},            {with_garbage(19), true},
        {with_garbage(18), false},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE("count word 0x" + ::testing::PrintToString(uintptr_t(row.count)));
        // The size does not follow the count, because entries 0 to 17 are written even for a count
        // of 0; a table cut to a smaller count would be overrun.
        VwRoutine table[32];
        for (int i = 0; i < 32; ++i) table[i] = sentinel(i);
        VwGetRtns(table, row.count);
        std::vector<VwRoutine> expected = first_eighteen();
        expected.push_back(row.doSpecial ? r(&VwDoSpecial) : sentinel(18));
        for (int i = 19; i < 32; ++i) expected.push_back(sentinel(i));
        for (int i = 0; i < 32; ++i) EXPECT_EQ(table[i], expected[i]) << "entry " << i;
    }
}

// Keeps the machine's own byte order, as a host reading the answer through a 16-bit pointer would
// see it.
std::vector<uint8_t> u16(uint16_t value) {
    std::vector<uint8_t> out(2);
    std::memcpy(out.data(), &value, 2);
    return out;
}

// The added 1 takes in the closing NUL, so "17:03:58" gives 9 bytes.
std::vector<uint8_t> text_with_nul(const char *text) {
    return std::vector<uint8_t>(text, text + std::strlen(text) + 1);
}

// Every code writes exactly its answer and nothing around it.  The codes
// stand as numbers, as a host without this header sends them.
TEST(EntryTable, InfoWritesExactlyItsAnswer) {
    uint32_t marker = VW_INFO_MARKER;
    std::vector<uint8_t> markerBytes(4);
    std::memcpy(markerBytes.data(), &marker, 4);
    struct Row {
        VwWord code;
        std::vector<uint8_t> answer;  // empty: unknown code
    } rows[] = {
        {1, u16(36)},
        {2, u16(176)},
        {3, u16(0)},
        {4, u16(400)},
        {5, u16(440)},
        {6, u16(1)},
        {7, u16(1022)},
        {8, text_with_nul("Oct 12 1995")},
        {9, text_with_nul("17:03:58")},
        {10, u16(0)},
        {11, u16(0)},
        {12, markerBytes},
        {0, {}},
        {13, {}},
        {14, {}},
        {255, {}},
        {0x8000, {}},
        {65535, {}},
        {-1, {}},
        {0x10000 + 1, u16(36)},  // only the low 16 bits count
        {0x10000, {}},
        {0x10000 + 13, {}},
        {with_garbage(2), u16(176)},
        {with_garbage(0x10008), text_with_nul("Oct 12 1995")},
    };
    SptProc *proc = VwAllocProc();
    for (const Row &row : rows) {
        SCOPED_TRACE("code word 0x" + ::testing::PrintToString(uintptr_t(row.code)));
        uint8_t buffer[64];
        // The fill is non-zero so that an answer of 0, such as that of code 3, still shows as two
        // written bytes.
        std::memset(buffer, 0xA5, sizeof buffer);
        uint8_t *at = buffer + 8;  // room on both sides to see a stray write
        // The last argument is not used: any value, null or an instance.
        SptProc *third = (row.code & 1) ? proc : nullptr;
        // The return value tells a known code (1) from an unknown one (0); for an unknown one the
        // buffer must also stay as filled.
        EXPECT_EQ(VwGetInfo(at, row.code, third), row.answer.empty() ? 0 : 1);
        std::vector<uint8_t> expected(sizeof buffer, 0xA5);
        std::copy(row.answer.begin(), row.answer.end(), expected.begin() + 8);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + sizeof buffer), expected);
    }
    VwFreeProc(proc);
}

// The five entry points that do nothing answer their first argument.
TEST(EntryTable, NoOpEntryPointsAnswerTheirFirstArgument) {
    for (VwWord a : {VwWord(0), VwWord(7), VwWord(-5), VwWord(0x7FFFFFFF), VwWord(INT32_MIN)}) {
        EXPECT_EQ(VwStreamClose(a, 3), a);
        EXPECT_EQ(VwStreamReadRecord(a, 3, 4), a);
        EXPECT_EQ(VwDoSpecial(a, 0, 0, 0, 0, 0), a);
        EXPECT_EQ(VwGetSectionData(a, 3), a);
        EXPECT_EQ(VwSetSectionData(a, 3), a);
    }
    // Handed an instance's address as an argument, they leave it alone.
    SptProc *proc = VwAllocProc();
    // This overwrites every field, so the instance can no longer be used for reading; it is only
    // compared and then freed.
    std::memset(proc, 0x3C, sizeof *proc);
    VwWord p = reinterpret_cast<VwWord>(proc);
    VwStreamClose(p, p);
    VwStreamReadRecord(p, p, p);
    VwDoSpecial(p, p, p, p, p, p);
    VwGetSectionData(p, p);
    VwSetSectionData(p, p);
    const auto *b = reinterpret_cast<const uint8_t *>(proc);
    EXPECT_TRUE(std::all_of(b, b + sizeof *proc, [](uint8_t x) { return x == 0x3C; }));
    VwFreeProc(proc);
}

// A host that binds through the table alone reads a document with it.
TEST(EntryTable, HostBindsThroughTheTable) {
    VwRoutine t[VW_ENTRY_TABLE_SIZE];
    VwGetRtns(t, VW_ENTRY_TABLE_SIZE);
    // The table holds one generic function type, so each entry must be cast back to its function's
    // exact signature before the call; the compiler cannot catch a mismatch here.
    auto allocProc = reinterpret_cast<SptProc *(*)()>(t[VW_RTN_ALLOCPROC]);
    auto localUp = reinterpret_cast<void (*)(VwBlockFile *, VwCharFile **, SptProc *)>(
        t[VW_RTN_LOCALUP]);
    auto setSoRtn = reinterpret_cast<void (*)(VwWord, VwRoutine, SptProc *)>(t[VW_RTN_SETSORTN]);
    auto setUser = reinterpret_cast<void (*)(VwWord, VwWord, SptProc *)>(t[VW_RTN_SETUSER]);
    auto open = reinterpret_cast<VwWord (*)(VwWord, VwWord, VwWord, FileInfoRec *, SptProc *)>(
        t[VW_RTN_STREAMOPEN]);
    auto section = reinterpret_cast<VwWord (*)(VwCharFile *, SptProc *)>(t[VW_RTN_STREAMSECTION]);
    auto streamTell = reinterpret_cast<VwWord (*)(VwCharFile *, SptProc *)>(t[VW_RTN_STREAMTELL]);
    auto getData = reinterpret_cast<void (*)(void *, SptProc *)>(t[VW_RTN_GETDATA]);
    auto read = reinterpret_cast<VwWord (*)(VwCharFile *, SptProc *)>(t[VW_RTN_STREAMREAD]);
    auto localDown = reinterpret_cast<void (*)(VwCharFile *, VwBlockFile **, SptProc *)>(
        t[VW_RTN_LOCALDOWN]);
    auto freeProc = reinterpret_cast<void (*)(SptProc *)>(t[VW_RTN_FREEPROC]);

    MemoryFile file(bytes("Hi\rthere"));
    Recorder out;
    SptProc *proc = allocProc();
    VwCharFile *handle = nullptr;
    localUp(file.block(), &handle, proc);
    for (int id : kCalledRoutines) setSoRtn(id, Recorder::routine(id), proc);
    setUser(out.user1(), out.user2(), proc);
    FileInfoRec info;
    EXPECT_EQ(open(0, 0, 0, &info, proc), 0);
    EXPECT_EQ(section(handle, proc), 0);
    std::vector<uint32_t> starts;
    // Two reads cover the document: the first ends after the \r, the second at the end of the
    // file.
    for (int chunk = 0; chunk < 2; ++chunk) {
        // The position is asked for and saved before the read, so chunkPos is the start of the
        // chunk about to be read: 0, then 3, just past 'H', 'i' and the \r.
        streamTell(handle, proc);
        SptSave save;
        getData(&save, proc);
        starts.push_back(save.chunkPos);
        EXPECT_EQ(read(handle, proc), 0);
    }
    // Starts as null, so the comparison below holds only if localDown hands back the same block
    // file that localUp was given.
    VwBlockFile *back = nullptr;
    localDown(handle, &back, proc);
    freeProc(proc);
    EXPECT_EQ(back, file.block());
    EXPECT_EQ(starts, (std::vector<uint32_t>{0, 3}));
    // The \r is reported as a break, not as a character, so the text of both chunks joins without
    // a gap.
    EXPECT_EQ(chars(out.calls), "Hithere");
    EXPECT_EQ(out.calls.back().text(), "BreakOut(2,0)");
}

}  // namespace
