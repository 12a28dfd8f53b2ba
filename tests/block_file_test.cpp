// SPDX-License-Identifier: Apache-2.0
// The block file layer: opening further files by name through a host file
// object (with the retry by base name), and the thin wrappers around the
// object's close, read, seek and tell.
#include <gtest/gtest.h>

#include <cstring>

#include "test_host.h"

using namespace spt_test;

namespace {

using Texts = std::vector<std::string>;

// A host that opens only the names it is told to, by kind.
struct Opener : ::testing::Test {
    MemoryFile parent{bytes("parent")};
    // The callback set in SetUp looks through this list at each open, so a test may fill or clear
    // it at any time; while it is empty, every name is refused.
    std::vector<std::pair<VwWord, std::string>> accepts;
    void SetUp() override {
        parent.serve_opens([this](VwWord kind, const std::string &name) -> std::optional<Bytes> {
            // Kind and name must both match. A name accepted only for the retry is therefore still
            // refused on the first attempt, even when both attempts carry the same text, as in the
            // plain "doc.spr" row below.
            for (const auto &a : accepts)
                if (a.first == kind && a.second == name) return bytes("child:" + name);
            return std::nullopt;
        });
    }
};

// Only an empty whole name stops before the host. An empty base name, as left by "dir/", is still
// passed on in the retry.
TEST_F(Opener, EmptyNameFailsWithoutAskingTheHost) {
    EXPECT_EQ(VwBlockOpen(parent.block(), "", 0), VW_BLOCK_OPEN_FAILED);
    EXPECT_TRUE(parent.calls.empty());
}

// The first open carries the name as given. If it is refused, the second carries what follows the
// rightmost of slash, backslash and colon, whichever kind that is: "a:b/c\d" and "a\b/c:d" both
// give "d". A name without a separator is retried unchanged, and a second refusal ends the
// attempts.
TEST_F(Opener, RefusedNamesAreRetriedByBaseName) {
    struct Row {
        const char *name;
        bool acceptWhole;  // the host opens the name as given
        const char *base;  // the host opens this base name; null: nothing
        Texts calls;
    } rows[] = {
        {"doc.spr", true, nullptr, {"open(1,\"doc.spr\",1)=0"}},
        {"dir/sub/doc.spr",
         false,
         "doc.spr",
         {"open(1,\"dir/sub/doc.spr\",1)=1", "open(9,\"doc.spr\",1)=0"}},
        {"a\\b\\doc.spr",
         false,
         "doc.spr",
         {"open(1,\"a\\\\b\\\\doc.spr\",1)=1", "open(9,\"doc.spr\",1)=0"}},
        {"c:doc.spr", false, "doc.spr", {"open(1,\"c:doc.spr\",1)=1", "open(9,\"doc.spr\",1)=0"}},
        {"/doc.spr", false, "doc.spr", {"open(1,\"/doc.spr\",1)=1", "open(9,\"doc.spr\",1)=0"}},
        {"a:b/c\\d", false, "d", {"open(1,\"a:b/c\\\\d\",1)=1", "open(9,\"d\",1)=0"}},
        {"a\\b/c:d", false, "d", {"open(1,\"a\\\\b/c:d\",1)=1", "open(9,\"d\",1)=0"}},
        {"doc.spr", false, "doc.spr", {"open(1,\"doc.spr\",1)=1", "open(9,\"doc.spr\",1)=0"}},
        {"dir/", false, "", {"open(1,\"dir/\",1)=1", "open(9,\"\",1)=0"}},
        {"dir/doc.spr", false, nullptr, {"open(1,\"dir/doc.spr\",1)=1", "open(9,\"doc.spr\",1)=1"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one parent, so its log, its children and the accepted names must be
        // emptied, or an earlier row's child would break the count of one below.
        parent.clear_calls();
        parent.children.clear();
        accepts.clear();
        if (row.acceptWhole) accepts.push_back({VW_OPEN_BY_NAME, row.name});
        // Tests the pointer, not the text: the "dir/" row has an empty but non-null base, so the
        // host accepts the empty name there.
        if (row.base) accepts.push_back({VW_OPEN_RELATIVE, row.base});
        VwBlockFile *opened = VwBlockOpen(parent.block(), row.name, with_garbage(0x1234));
        EXPECT_EQ(parent.call_texts(), row.calls);
        if (row.acceptWhole || row.base) {
            ASSERT_EQ(parent.children.size(), 1u);
            EXPECT_EQ(opened, parent.children[0]->block());
        } else {
            EXPECT_EQ(opened, VW_BLOCK_OPEN_FAILED);
        }
        for (const FileCall &call : parent.calls) {
            EXPECT_EQ(call.flags, 1);  // the mode never reaches the host
            if (call.kind == VW_OPEN_RELATIVE) {
                EXPECT_EQ(call.parent, parent.block());
                EXPECT_TRUE(call.nameTerminated);
            }
        }
    }
}

// The base name must fit the 256-byte name field with its NUL: one that
// does not is not retried (a cut-down name could open another file).
TEST_F(Opener, BaseNameLongerThanTheFieldIsNotRetried) {
    struct Row {
        std::string name;
        // Two opens mean the base name was retried, one that it was not. 255 characters and the
        // NUL fill the field exactly, while 256 would need 257 bytes. The last row shows that only
        // the base name is measured, since its whole name is far longer than the field.
        size_t opens;
    } rows[] = {
        {"dir/" + std::string(255, 'x'), 2},
        {"dir/" + std::string(256, 'x'), 1},
        {std::string(300, 'y'), 1},
        {"c:" + std::string(1000, 'z'), 1},
        {std::string(400, 'w') + "/short", 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name.size());
        parent.clear_calls();
        // No name is accepted in this test, so each row fails alike and only the number of opens
        // tells them apart.
        EXPECT_EQ(VwBlockOpen(parent.block(), row.name.c_str(), 0), VW_BLOCK_OPEN_FAILED);
        ASSERT_EQ(parent.calls.size(), row.opens);
        EXPECT_EQ(parent.calls[0].name, row.name);
        if (row.opens == 2) {
            EXPECT_TRUE(parent.calls[1].nameTerminated);
            EXPECT_EQ(parent.calls[1].name, row.name.substr(row.name.find_last_of("/\\:") + 1));
        }
    }
}

TEST(BlockFile, CloseCallsTheHostAndAlwaysAnswersZero) {
    for (bool fails : {false, true}) {
        MemoryFile file;
        file.failClose = fails;
        EXPECT_EQ(VwBlockClose(file.block()), 0);
        EXPECT_EQ(file.call_texts(), Texts{fails ? "close()=1" : "close()=0"});
    }
}

TEST(BlockFile, ReadPassesSixteenBitsAndStoresSixteenBits) {
    struct Row {
        const char *name;
        // Only the low 16 bits reach the host: 65537 is 0x10001, so one byte is requested.
        VwWord size;
        // Overrides the count the host reports; left empty, the host reports what it delivered.
        // 70000 is cut to 16 bits as 70000 - 65536 = 4464.
        std::optional<VwWord> reported;
        bool fails, stores;
        Texts calls;
        VwWord result;
        // A count is stored on failure too: when the failing host stores none, the caller gets 0,
        // not the 0xBEEF placed there beforehand.
        uint16_t count;
    } rows[] = {
        {"plain", 10, {}, false, true, {"read(10)=0 count=10"}, 0, 10},
        {"size word 65537", 65537, {}, false, true, {"read(1)=0 count=1"}, 0, 1},
        {"garbage above the size", with_garbage(3), {}, false, true, {"read(3)=0 count=3"}, 0, 3},
        {"host count 70000", 100, 70000, false, true, {"read(100)=0 count=70000"}, 0, 4464},
        {"short read", 65535, {}, false, true, {"read(65535)=0 count=6000"}, 0, 6000},
        {"failing read keeps its count", 10, {}, true, true, {"read(10)=1 count=10"}, -1, 10},
        {"failing read stores nothing", 10, {}, true, false, {"read(10)=1 count=0"}, -1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MemoryFile file(pattern_bytes(6000));
        file.reportedCount = row.reported;
        file.failReads = row.fails;
        file.storeCountOnFailure = row.stores;
        file.garbageInUpperBits = true;
        std::vector<uint8_t> destination(70000, 0);
        uint16_t out[2] = {0xBEEF, 0xBEEF};
        EXPECT_EQ(VwBlockRead(file.block(), destination.data(), row.size, &out[0]), row.result);
        EXPECT_EQ(file.call_texts(), row.calls);
        EXPECT_EQ(file.calls[0].destination, destination.data());
        EXPECT_EQ(out[0], row.count);
        EXPECT_EQ(out[1], 0xBEEF);  // exactly 16 bits stored
    }
}

// The wrapper takes the offset first and the host takes the mode first, so {100, 2} is logged as
// seek(2,100).
TEST(BlockFile, SeekPassesModeThenOffset) {
    struct Row {
        VwWord offset, mode;
        Texts calls;
    } rows[] = {
        {100, 2, {"seek(2,100)=0"}},
        {-5, 2, {"seek(2,-5)=0"}},
        {40, 0, {"seek(0,40)=0"}},
        {-3, 1, {"seek(1,-3)=0"}},
        {7, 0x10002, {"seek(2,7)=0"}},  // the mode is 16 bits
        {with_garbage(9), with_garbage(0), {"seek(0,9)=0"}},
    };
    for (const Row &row : rows) {
        MemoryFile file(pattern_bytes(200));
        // Starting at 50 keeps the relative row inside the file: 50 - 3 = 47.
        file.position = 50;
        EXPECT_EQ(VwBlockSeek(file.block(), row.offset, row.mode), 0);
        EXPECT_EQ(file.call_texts(), row.calls);
        // The filter widens the 16-bit mode without a sign and the offset
        // with one.
        EXPECT_EQ(file.calls[0].mode, VwWord(uint16_t(row.mode)));
        EXPECT_EQ(file.calls[0].offset, VwWord(int32_t(row.offset)));
    }
    MemoryFile file;
    file.failSeeks = true;
    EXPECT_EQ(VwBlockSeek(file.block(), 0, 0), -1);
    // The mode is passed on even when the host does not know it.
    MemoryFile other;
    EXPECT_EQ(VwBlockSeek(other.block(), 0, 0xFFFF), -1);
    // 0xFFFF would arrive as -1 if the mode were widened with a sign. The -1 answered above comes
    // from the host refusing the mode.
    EXPECT_EQ(other.calls[0].mode, 0xFFFF);
}

TEST(BlockFile, TellAnswersThePositionOrMinusOne) {
    // The last value is the largest that is the same signed or unsigned in 32 bits, so the rows do
    // not depend on how higher positions are widened.
    for (uint64_t at : {uint64_t(0), uint64_t(77), uint64_t(0x7FFFFFFF)}) {
        MemoryFile file;
        file.position = at;
        file.garbageInUpperBits = true;  // the filter keeps the low 32 bits
        EXPECT_EQ(uint32_t(VwBlockTell(file.block())), uint32_t(at));
        // Only an 8-byte VwWord has upper bits to compare; there the whole word must equal the
        // position, with no garbage left.
        if (sizeof(VwWord) == 8) {
            EXPECT_EQ(VwBlockTell(file.block()), VwWord(at));
        }
    }
    MemoryFile file;
    file.position = 5;
    file.failTells = true;
    EXPECT_EQ(VwBlockTell(file.block()), -1);
}

// The open goes through the block file held by the handle, and the resulting child gets a
// character handle of its own, starting at position 0 with its own buffer.
TEST_F(Opener, CharBlockOpenWrapsAFileOpenedThroughTheHandlesObject) {
    accepts.push_back({VW_OPEN_BY_NAME, "notes"});
    VwCharFile *handle = VwBlockToChar(parent.block());
    VwCharFile *opened = VwCharBlockOpen(handle, "notes", 3);
    ASSERT_NE(opened, VW_CHAR_OPEN_FAILED);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(parent.children.size(), 1u);
    MemoryFile &child = *parent.children[0];
    EXPECT_EQ(opened->blockFile, child.block());
    EXPECT_EQ(VwCharTell(opened), 0);
    std::string read;
    // c is an int so that the end, -1, stays distinct from a byte of 0xFF.
    for (int c; (c = take(opened)) != -1;) read += char(c);
    EXPECT_EQ(read, "child:notes");
    // This one call closes the host file as well, so opened gets no VwCharToBlock. The child can
    // still be inspected because parent.children keeps it.
    EXPECT_EQ(VwCharBlockClose(opened), 0);
    EXPECT_TRUE(child.closed);
    EXPECT_EQ(child.count(FileOp::Close), 1u);
    // The handle it was opened through is neither read nor closed.
    EXPECT_FALSE(parent.closed);
    EXPECT_EQ(parent.count(FileOp::Read), 0u);
    // Gives up the character handle without closing the parent's host file.
    VwCharToBlock(handle);
}

TEST_F(Opener, CharBlockOpenFailures) {
    VwCharFile *handle = VwBlockToChar(parent.block());
    EXPECT_EQ(VwCharBlockOpen(handle, "", 0), VW_CHAR_OPEN_FAILED);
    EXPECT_TRUE(parent.calls.empty());
    // Nothing is accepted here, so both the whole name and the base name are refused, and the
    // block layer's failure comes back as the character layer's own failure value.
    EXPECT_EQ(VwCharBlockOpen(handle, "dir/missing", 0), VW_CHAR_OPEN_FAILED);
    EXPECT_EQ(parent.call_texts(),
              (Texts{"open(1,\"dir/missing\",1)=1", "open(9,\"missing\",1)=1"}));
    EXPECT_TRUE(parent.children.empty());
    VwCharToBlock(handle);
}

}  // namespace
