// SPDX-License-Identifier: Apache-2.0
// The instance record and the per-document calls: allocation, user words,
// wrapping the host file, open, section, and the four calls with which a
// host records a chunk's start and returns to it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "test_host.h"

using namespace spt_test;

namespace {

constexpr uint8_t kFill = 0xAB;

// An instance after VwLocalUp whose every other byte holds kFill, so a
// write the call should not make shows.
struct FilledInstance : ::testing::Test {
    MemoryFile file{pattern_bytes(5000)};
    SptProc *proc = nullptr;
    VwCharFile *handle = nullptr;

    void SetUp() override {
        proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
        std::memset(proc, kFill, sizeof *proc);
        VwLocalUp(file.block(), &handle, proc);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        VwBlockFile *back = nullptr;
        if (handle) VwLocalDown(handle, &back, proc);
        VwFreeProc(proc);
    }
    bool filled(const void *from, size_t size) const {
        const auto *p = static_cast<const uint8_t *>(from);
        for (size_t i = 0; i < size; ++i)
            if (p[i] != kFill) return false;
        return true;
    }
};

TEST(Instance, AllocGivesAWholeRecordAndFreeIgnoresNull) {
    SptProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    // Writing every byte shows a short allocation under AddressSanitizer.
    std::memset(proc, 0x5C, sizeof *proc);
    VwFreeProc(proc);
    VwFreeProc(nullptr);
}

TEST(Instance, SetUserStoresFullWords) {
    SptProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    VwWord spare = full_word(0x600DF00D);
    proc->spare = spare;
    VwSetUser(full_word(0x01234567), ~full_word(0x89ABCDEF), proc);
    EXPECT_EQ(proc->User1, full_word(0x01234567));
    EXPECT_EQ(proc->User2, ~full_word(0x89ABCDEF));
    EXPECT_EQ(proc->spare, spare);
    VwFreeProc(proc);
}

TEST_F(FilledInstance, LocalUpWrapsTheFileAndResetsOnlyTheTable) {
    // SetUp filled everything, then called VwLocalUp.
    for (int position = 0; position < VW_SO_TABLE_SIZE; ++position)
        EXPECT_EQ(proc->SoTable[position], reinterpret_cast<VwRoutine>(&SODummy))
            << "table position " << position;
    EXPECT_TRUE(filled(&proc->data, sizeof proc->data));
    EXPECT_TRUE(filled(&proc->User1, 3 * sizeof(VwWord)));
    EXPECT_EQ(VwCharToBlock(handle), file.block());
    handle = nullptr;
    // Wrapping and unwrapping neither read nor move the host file.
    EXPECT_TRUE(file.calls.empty()) << ::testing::PrintToString(file.call_texts());
}

TEST(Instance, LocalUpStandsAtTheStartAndLocalDownHandsTheFileBack) {
    MemoryFile file(bytes("xyz"));
    file.position = 2;
    SptProc *proc = VwAllocProc();
    VwCharFile *handle = nullptr;
    VwLocalUp(file.block(), &handle, proc);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->blockFile, file.block());
    EXPECT_EQ(VwCharTell(handle), 0);
    EXPECT_EQ(take(handle), 'x');
    VwBlockFile *back = nullptr;
    file.clear_calls();
    VwLocalDown(handle, &back, nullptr);  // proc is not used
    EXPECT_EQ(back, file.block());
    EXPECT_TRUE(file.calls.empty());
    EXPECT_FALSE(file.closed);
    VwFreeProc(proc);
}

TEST_F(FilledInstance, StreamOpenSetsEveryDefaultAndNothingElse) {
    struct {
        FileInfoRec rec;
        char tail[16];
    } info;
    std::memset(&info, kFill, sizeof info);
    EXPECT_EQ(VwStreamOpen(with_garbage(1), -1, 12345, &info.rec, proc), 0);

    EXPECT_EQ(info.rec.typeCode, VW_SPRINT_TYPE_CODE);
    EXPECT_EQ(info.rec.word2, 1);
    EXPECT_STREQ(info.rec.formatName, "Sprint");
    // The name is copied with its NUL and no further.
    EXPECT_TRUE(filled(info.rec.formatName + 7, sizeof info.rec.formatName - 7));

    const SptSave &s = proc->data.save;
    EXPECT_EQ(s.chunkPos, 0u);
    EXPECT_EQ(s.rulerPos, -1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.attrOn[i], 0) << "attrOn " << i;
    EXPECT_EQ(s.paraAlign, 1);
    EXPECT_EQ(s.attrDepth, 0);
    EXPECT_EQ(s.alignTabIndex, 0);
    EXPECT_EQ(s.lineSpacing, 240);
    EXPECT_EQ(s.firstIndent, 0);
    const SptData &d = proc->data;
    EXPECT_EQ(d.reserved, 0);
    EXPECT_EQ(d.leftMargin, 0);
    EXPECT_EQ(d.rightMargin, VW_LINE_TWIPS);
    EXPECT_EQ(d.tabInterval, 5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.tabAlignMask[i], 0);

    // Left alone: the attribute stack, the stops, the table, the words.
    EXPECT_TRUE(filled(s.attrStack, sizeof s.attrStack));
    EXPECT_TRUE(filled(d.tabStops, sizeof d.tabStops));
    EXPECT_TRUE(filled(&proc->User1, 3 * sizeof(VwWord)));
    for (int position = 0; position < VW_SO_TABLE_SIZE; ++position)
        EXPECT_EQ(proc->SoTable[position], reinterpret_cast<VwRoutine>(&SODummy));
    EXPECT_TRUE(file.calls.empty());
}

TEST_F(FilledInstance, StreamOpenAgainResetsTheDefaults) {
    FileInfoRec info;
    ASSERT_EQ(VwStreamOpen(0, 0, 0, &info, proc), 0);
    proc->data.save.rulerPos = 77;
    proc->data.save.lineSpacing = 480;
    proc->data.save.attrOn[3] = 1;
    proc->data.tabAlignMask[2] = 0x10;
    proc->data.save.attrStack[0] = 9;
    ASSERT_EQ(VwStreamOpen(0, 0, 0, &info, proc), 0);
    EXPECT_EQ(proc->data.save.rulerPos, -1);
    EXPECT_EQ(proc->data.save.lineSpacing, 240);
    EXPECT_EQ(proc->data.save.attrOn[3], 0);
    EXPECT_EQ(proc->data.tabAlignMask[2], 0);
    EXPECT_EQ(proc->data.save.attrStack[0], 9);
}

TEST(Instance, StreamSectionAnnouncesTheSectionOncePerCall) {
    Document doc(bytes("abc"));
    doc.open();
    EXPECT_EQ(texts(doc.openCalls), (std::vector<std::string>{"SectionTypeSet(0)"}));
    doc.file.clear_calls();
    doc.out.calls.clear();
    EXPECT_EQ(VwStreamSection(doc.handle, doc.proc), 0);  // answer 1 is ignored
    EXPECT_EQ(VwStreamSection(nullptr, doc.proc), 0);     // file is not used
    EXPECT_EQ(doc.out.texts(),
              (std::vector<std::string>{"SectionTypeSet(0)", "SectionTypeSet(0)"}));
    EXPECT_TRUE(doc.file.calls.empty());
}

TEST(Instance, StreamOpenAcceptsAnyFileAndReadsNothing) {
    for (const Bytes &contents : {Bytes{}, bytes("\x0b\x0b\x0b"), pattern_bytes(3000)}) {
        Document doc(contents);
        doc.open();
        EXPECT_EQ(doc.info.typeCode, VW_SPRINT_TYPE_CODE);
        EXPECT_EQ(doc.info.word2, 1);
        EXPECT_STREQ(doc.info.formatName, "Sprint");
        EXPECT_TRUE(doc.file.calls.empty());
    }
}

TEST_F(FilledInstance, StreamTellRecordsThePositionOfTheNextByte) {
    FileInfoRec info;
    VwStreamOpen(0, 0, 0, &info, proc);
    EXPECT_EQ(VwStreamTell(handle, proc), 0);
    EXPECT_EQ(proc->data.save.chunkPos, 0u);
    for (int i = 0; i < 2100; ++i) take(handle);
    file.clear_calls();
    EXPECT_EQ(VwStreamTell(handle, proc), 0);
    EXPECT_EQ(proc->data.save.chunkPos, 2100u);
    EXPECT_TRUE(file.calls.empty());  // the host is not asked
}

TEST_F(FilledInstance, StreamSeekGoesToTheSavedPosition) {
    FileInfoRec info;
    VwStreamOpen(0, 0, 0, &info, proc);
    const Bytes &data = file.contents;
    for (int i = 0; i < 10; ++i) take(handle);

    // Inside the buffered data: no host call.
    file.clear_calls();
    proc->data.save.chunkPos = 3;
    EXPECT_EQ(VwStreamSeek(handle, proc), 0);
    EXPECT_TRUE(file.calls.empty());
    EXPECT_EQ(take(handle), data[3]);

    // Outside: one absolute seek of the host file.
    proc->data.save.chunkPos = 4000;
    EXPECT_EQ(VwStreamSeek(handle, proc), 0);
    EXPECT_EQ(file.call_texts(), (std::vector<std::string>{"seek(0,4000)=0"}));
    EXPECT_EQ(take(handle), data[4000]);

    // Refused: -1 as a whole word, and the save area is unchanged.
    file.failSeeks = true;
    proc->data.save.chunkPos = 100;
    SptSave before = proc->data.save;
    EXPECT_EQ(VwStreamSeek(handle, proc), -1);
    EXPECT_EQ(std::memcmp(&before, &proc->data.save, sizeof before), 0);
}

TEST_F(FilledInstance, GetDataAndSetDataMoveExactlyTheSaveArea) {
    alignas(4) uint8_t out[VW_SAVE_SIZE + 8];
    std::memset(out, 0xEE, sizeof out);
    for (size_t i = 0; i < VW_SAVE_SIZE; ++i)
        reinterpret_cast<uint8_t *>(&proc->data.save)[i] = uint8_t(i + 1);
    VwGetData(out, proc);
    for (size_t i = 0; i < VW_SAVE_SIZE; ++i) EXPECT_EQ(out[i], i + 1) << "byte " << i;
    for (size_t i = VW_SAVE_SIZE; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xEE);

    alignas(4) uint8_t in[VW_SAVE_SIZE];
    for (size_t i = 0; i < VW_SAVE_SIZE; ++i) in[i] = uint8_t(200 - i);
    VwSetData(in, proc);
    EXPECT_EQ(std::memcmp(&proc->data.save, in, VW_SAVE_SIZE), 0);
    EXPECT_TRUE(
        filled(reinterpret_cast<uint8_t *>(proc) + VW_SAVE_SIZE, sizeof proc->data - VW_SAVE_SIZE));
    EXPECT_TRUE(filled(&proc->User1, 3 * sizeof(VwWord)));

    // A round trip restores all 36 bytes, chunkPos included.
    SptSave saved;
    VwGetData(&saved, proc);
    std::memset(&proc->data.save, 0, VW_SAVE_SIZE);
    VwSetData(&saved, proc);
    EXPECT_EQ(std::memcmp(&proc->data.save, in, VW_SAVE_SIZE), 0);
}

TEST(Instance, SUAllocClearsWhatItHandsOut) {
    for (size_t size : {size_t(1), size_t(36), size_t(448), size_t(4096), size_t(100000)}) {
        // Dirty a block of the same size first, so that a reused block
        // would show old bytes if SUAlloc did not clear it.
        void *dirty = std::malloc(size);
        std::memset(dirty, 0xCD, size);
        std::free(dirty);
        auto *p = static_cast<uint8_t *>(SUAlloc(VwWord(size), full_word(0xBAD)));
        ASSERT_NE(p, nullptr);
        size_t nonzero = 0;
        for (size_t i = 0; i < size; ++i) nonzero += p[i] != 0;
        EXPECT_EQ(nonzero, 0u) << "size " << size;
        std::free(p);
    }
}

TEST(Instance, IdentityRecordBytes) {
    uint8_t expected[VW_OVERLAY_ID_SIZE] = {};
    int16_t id = VW_SPRINT_FORMAT_ID;
    std::memcpy(expected, &id, 2);
    expected[2] = VW_SPRINT_TYPE_CODE;
    std::memcpy(expected + 3, "Sprint", 6);
    ASSERT_EQ(sizeof VwSptOverlayId, size_t(VW_OVERLAY_ID_SIZE));
    EXPECT_EQ(std::memcmp(VwSptOverlayId, expected, sizeof expected), 0);
    EXPECT_EQ(VwSptOverlayId[0].formatId, 1022);
    EXPECT_EQ(VwSptOverlayId[0].typeCode, 120);
}

// The whole cycle a host makes, with re-reads of every chunk from its save
// area, last chunk first.
TEST(Instance, ChunksCanBeReadAgainFromTheirSaveArea) {
    Document doc(
        bytes("one\rtwo\r\x02"
              "bold\rstill\x02 plain\r"));
    doc.open();
    std::vector<Chunk> chunks = doc.read_all();
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[0].pos(), 0u);
    EXPECT_EQ(chunks[1].pos(), 4u);
    EXPECT_EQ(chunks[2].pos(), 8u);
    for (const Chunk &chunk : chunks) EXPECT_EQ(chunk.result, 0);
    expect_rereads_match(doc, chunks);
}

}  // namespace
