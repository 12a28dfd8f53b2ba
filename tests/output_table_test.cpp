// SPDX-License-Identifier: Apache-2.0
// The output routine table: where each routine number lives, how routines
// are installed and replaced, SODummy, and the calling convention as the
// host sees it (own arguments, then User1 and User2, loaded at the call).
#include <gtest/gtest.h>

#include <cstring>

#include "test_host.h"

using namespace spt_test;

namespace {

VwRoutine dummy() { return reinterpret_cast<VwRoutine>(&SODummy); }

// A distinct address for each routine number; never called.
VwRoutine marker(int id) { return reinterpret_cast<VwRoutine>(uintptr_t(0x7000 + 16 * id)); }

// Routine number kept at each table position: 1 to 13, then 15, 16, 14,
// then 17 to 65.
int number_at(int position) {
    if (position <= 12) return position + 1;
    if (position == 13) return 15;
    if (position == 14) return 16;
    if (position == 15) return 14;
    return position + 1;
}

struct Table : ::testing::Test {
    MemoryFile file{bytes("text")};
    SptProc *proc = VwAllocProc();
    VwCharFile *handle = nullptr;
    void SetUp() override {
        ASSERT_NE(proc, nullptr);
        VwLocalUp(file.block(), &handle, proc);
    }
    void TearDown() override {
        VwBlockFile *back;
        VwLocalDown(handle, &back, proc);
        VwFreeProc(proc);
    }
    // Positions whose entry is not SODummy.
    std::vector<int> installed() const {
        std::vector<int> out;
        for (int p = 0; p < VW_SO_TABLE_SIZE; ++p)
            if (proc->SoTable[p] != dummy()) out.push_back(p);
        return out;
    }
};

TEST_F(Table, EveryNumberLandsAtItsPosition) {
    for (int position = 0; position < VW_SO_TABLE_SIZE; ++position) {
        int id = number_at(position);
        VwSetSoRtn(id, marker(id), proc);
        EXPECT_EQ(installed(), std::vector<int>{position}) << "routine number " << id;
        EXPECT_EQ(proc->SoTable[position], marker(id));
        VwSetSoRtn(id, nullptr, proc);  // null puts SODummy back
        EXPECT_EQ(installed(), std::vector<int>{}) << "routine number " << id;
    }
}

TEST_F(Table, NumberIsTheLowSixteenBitsSigned) {
    struct Row {
        VwWord id;
        int position;  // -1: ignored
    } rows[] = {
        {0, -1},
        {66, -1},
        {-1, -1},
        {0xFFFF, -1},        // -1 as 16 bits
        {0x8001, -1},        // negative as 16 bits
        {0x10000 + 14, 15},  // 14, after 15 and 16
        {0x10000 + 66, -1},
        {with_garbage(15), 13},
        {with_garbage(16), 14},
        {with_garbage(13), 12},
        {with_garbage(0), -1},
    };
    for (const Row &row : rows) {
        VwSetSoRtn(row.id, marker(1), proc);
        std::vector<int> expected;
        if (row.position >= 0) expected.push_back(row.position);
        EXPECT_EQ(installed(), expected) << "id word 0x" << std::hex << uintptr_t(row.id);
        for (int p = 0; p < VW_SO_TABLE_SIZE; ++p) VwSetSoRtn(number_at(p), nullptr, proc);
    }
}

TEST_F(Table, LaterInstallWinsAndNullRestoresDummy) {
    VwSetSoRtn(SO_CHAROUT, marker(1), proc);
    VwSetSoRtn(SO_CHAROUT, marker(2), proc);
    EXPECT_EQ(proc->SoTable[0], marker(2));
    VwSetSoRtn(SO_CHAROUT, nullptr, proc);
    EXPECT_EQ(proc->SoTable[0], dummy());
}

TEST(OutputTable, LocalUpUndoesEarlierInstalls) {
    MemoryFile file(bytes("a\r"));
    SptProc *proc = VwAllocProc();
    std::memset(proc, 0, sizeof *proc);
    VwSetSoRtn(SO_CHAROUT, marker(1), proc);
    VwSetSoRtn(SO_BREAKOUT, marker(13), proc);
    VwCharFile *handle = nullptr;
    VwLocalUp(file.block(), &handle, proc);
    for (int p = 0; p < VW_SO_TABLE_SIZE; ++p) EXPECT_EQ(proc->SoTable[p], dummy());
    VwBlockFile *back;
    VwLocalDown(handle, &back, proc);
    VwFreeProc(proc);
}

TEST(OutputTable, DummyAnswersItsFirstArgument) {
    EXPECT_EQ(SODummy(0), 0);
    EXPECT_EQ(SODummy(1, VwWord(0), VwWord(7), VwWord(9)), 1);
    EXPECT_EQ(SODummy(2, VwWord(0)), 2);
    EXPECT_EQ(SODummy(-5, VwWord(1), VwWord(2), VwWord(3), VwWord(4), VwWord(5)), -5);
    EXPECT_EQ(SODummy(full_word(0x1234)), full_word(0x1234));
}

// What a host sees of the simplest document: the default ruler, the line
// spacing, the characters and the end, with the words of VwSetUser at the
// end of every call (the recorder checks each arrival).
TEST(OutputTable, CallsCarryTheirArgumentsThenTheUserWords) {
    struct Words {
        VwWord user1, user2;
    } words[] = {{7, 9}, {0, -1}, {full_word(0xFEDCBA98), ~full_word(0x13579BDF)}};
    for (const Words &w : words) {
        Document doc(bytes("ab"));
        doc.open();
        doc.out.set_user(w.user1, w.user2, doc.proc);
        Chunk chunk = doc.read_chunk();
        std::vector<std::string> expected = {"TabStopsBegin()"};
        for (int j = 1; j <= 30; ++j)
            expected.push_back("TabStop(type=1,char=0,fill=0,pos=" + std::to_string(720 * j) + ")");
        expected.insert(expected.end(), {"TabStopsEnd()", "ParaMarginsSet(0,9360)",
                                         "ParaAlignSet(1)", "ParaSpacingSet(3,240,0,0)",
                                         "CharOut(0x61)", "CharOut(0x62)", "BreakOut(2,0)"});
        EXPECT_EQ(chunk.texts(), expected);
        EXPECT_EQ(chunk.result, 0);
    }
}

// Two documents read in turns, each with its own table and words, reach
// only their own recorder.
TEST(OutputTable, InstancesKeepTheirOwnTables) {
    Document a(bytes("a1\ra2\r"));
    Document b(bytes("b1\rb2\r"));
    a.open();
    b.open();
    std::string seenA, seenB;
    for (int round = 0; round < 3; ++round) {
        seenA += chars(a.read_chunk().calls) + "|";
        seenB += chars(b.read_chunk().calls) + "|";
    }
    EXPECT_EQ(seenA, "a1|a2||");
    EXPECT_EQ(seenB, "b1|b2||");
    EXPECT_EQ(chars(a.out.calls), "a1a2");
    EXPECT_EQ(chars(b.out.calls), "b1b2");
}

// The entry is loaded at the moment of each call: a routine removed from
// inside a call is not called again.
TEST(OutputTable, EntryIsLoadedAtEachCall) {
    Document doc(bytes("abc\rdef"));
    doc.open();
    doc.out.hook = [&](const Call &call) {
        if (call.id == SO_CHAROUT && call.args[0] == 'a') VwSetSoRtn(SO_CHAROUT, nullptr, doc.proc);
        if (call.id == SO_BREAKOUT) VwSetSoRtn(SO_CHAROUT, Recorder::routine(SO_CHAROUT), doc.proc);
    };
    doc.out.breakPolicy = Recorder::never_stop;
    doc.read_chunk();
    EXPECT_EQ(chars(doc.out.calls), "adef");
}

// Only the exact answer 1 ends a chunk at a paragraph end.
TEST(OutputTable, OnlyAnAnswerOfOneEndsTheChunk) {
    struct Row {
        VwWord answer;
        size_t chunks;
    } rows[] = {{1, 3}, {0, 1}, {2, 1}, {-1, 1}, {0x101, 1}, {0x10001, 1}};
    for (const Row &row : rows) {
        Document doc(bytes("p1\rp2\r"));
        doc.out.breakPolicy = [&](VwWord type, size_t) { return type == 1 ? row.answer : 0; };
        doc.open();
        std::vector<Chunk> chunks = doc.read_all();
        EXPECT_EQ(chunks.size(), row.chunks) << "answer " << row.answer;
        EXPECT_EQ(chars(doc.out.calls), "p1p2");
    }
}

// Without any routine installed, SOBreakOut answers through SODummy with
// its first argument, 1: every paragraph ends a chunk.
TEST(OutputTable, HostWithoutRoutinesGetsOneParagraphPerChunk) {
    Document doc(bytes("one\rtwo\r\rfour"), /*installRoutines=*/false);
    doc.open();
    std::vector<uint32_t> starts;
    for (const Chunk &chunk : doc.read_all()) starts.push_back(chunk.pos());
    EXPECT_EQ(starts, (std::vector<uint32_t>{0, 4, 8, 9}));
    EXPECT_TRUE(doc.out.calls.empty());
}

}  // namespace
