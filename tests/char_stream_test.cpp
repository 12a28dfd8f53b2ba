// SPDX-License-Identifier: Apache-2.0
// The buffered character stream: the get-character rule over vxfilbuf,
// positions and seeks, and everything a host file object can do wrong
// (short, failing and empty reads, failing seeks and tells, a host that
// stands elsewhere).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "test_host.h"

using namespace spt_test;

namespace {

using Texts = std::vector<std::string>;

// The fields of a handle that a seek may change.
struct HandleState {
    int16_t remaining;
    uint32_t validBytes;
    uint32_t bufferPos;
    const uint8_t *readPtr;
    bool operator==(const HandleState &) const = default;
};
HandleState state(const VwCharFile *f) {
    return {f->remaining, f->validBytes, f->bufferPos, f->readPtr};
}

uint32_t tell(VwCharFile *f) { return uint32_t(VwCharTell(f)); }

// A handle over a MemoryFile, made and released with the exported pair.
struct Stream {
    MemoryFile file;
    VwCharFile *f;
    explicit Stream(Bytes contents) : file(std::move(contents)) { f = VwBlockToChar(file.block()); }
    ~Stream() { EXPECT_EQ(VwCharToBlock(f), file.block()); }
    // Takes n bytes, expecting the file's bytes from the current position.
    void take_expected(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t at = tell(f);
            ASSERT_LT(at, file.contents.size());
            ASSERT_EQ(take(f), file.contents[at]) << "at " << at;
        }
    }
};

TEST(CharStream, NewHandleIsEmptyAndTouchesNothing) {
    MemoryFile file(bytes("abc"));
    file.position = 2;
    VwCharFile *f = VwBlockToChar(file.block());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->remaining, 0);
    EXPECT_EQ(f->validBytes, 0u);
    EXPECT_EQ(f->bufferPos, 0u);
    EXPECT_EQ(f->blockFile, file.block());
    EXPECT_EQ(tell(f), 0u);
    EXPECT_EQ(VwCharToBlock(f), file.block());
    EXPECT_TRUE(file.calls.empty());
    EXPECT_EQ(file.position, 2u);
}

// Every byte of the file comes out in order with the right position,
// whatever the host delivers per read and wherever it stood.
TEST(CharStream, DeliversEveryByteWhateverTheHostDoes) {
    struct Host {
        const char *name;
        std::vector<size_t> readSizes;
        uint64_t start;
        bool failTells;
        bool garbage;
    } hosts[] = {
        {"whole reads", {}, 0, false, false},
        {"starts at 100", {}, 100, false, false},
        {"1 byte per read", {1}, 0, false, false},
        {"1,2,3,7,2047,2048", {1, 2, 3, 7, 2047, 2048}, 100, false, false},
        {"2047 per read", {2047}, 0, false, false},
        {"tell always fails", {}, 100, true, false},
        {"garbage above the count and position", {3000, 700}, 100, false, true},
    };
    for (size_t size : {0, 1, 2047, 2048, 2049, 5000}) {
        for (const Host &host : hosts) {
            SCOPED_TRACE(std::string(host.name) + ", " + std::to_string(size) + " bytes");
            Stream s(pattern_bytes(size));
            s.file.readSizes = host.readSizes;
            s.file.position = host.start;
            s.file.failTells = host.failTells;
            s.file.garbageInUpperBits = host.garbage;
            for (size_t i = 0; i < size; ++i) {
                ASSERT_EQ(take(s.f), s.file.contents[i]) << "byte " << i;
                ASSERT_EQ(tell(s.f), i + 1);
            }
            EXPECT_EQ(take(s.f), -1);
            EXPECT_EQ(tell(s.f), size + 1);
        }
    }
}

TEST(CharStream, RefillCostsOneTellAndOneRead) {
    Stream s(pattern_bytes(5000));
    for (int i = 0; i < 5000; ++i) take(s.f);
    EXPECT_EQ(take(s.f), -1);
    EXPECT_EQ(s.file.call_texts(),
              (Texts{"tell()=0 pos=0", "read(2048)=0 count=2048", "tell()=0 pos=2048",
                     "read(2048)=0 count=2048", "tell()=0 pos=4096", "read(2048)=0 count=904",
                     "tell()=0 pos=5000", "read(2048)=0 count=0"}));
    for (const FileCall &call : s.file.calls)
        if (call.op == FileOp::Read) {
            EXPECT_EQ(call.destination, s.f->buffer);
        }
}

TEST(CharStream, HostStandingElsewhereIsMovedToTheStart) {
    Stream s(bytes("first"));
    s.file.position = 100;
    EXPECT_EQ(tell(s.f), 0u);
    EXPECT_EQ(take(s.f), 'f');
    EXPECT_EQ(tell(s.f), 1u);
    EXPECT_EQ(s.file.call_texts(),
              (Texts{"tell()=0 pos=100", "seek(0,0)=0", "read(2048)=0 count=5"}));
}

TEST(CharStream, ShortReadThenEmptyReadIsAnEnd) {
    Stream s(pattern_bytes(300));
    s.file.readSizes = {100, 0};
    s.take_expected(100);
    EXPECT_EQ(take(s.f), -1);
    // An empty read is an end only for that read: the next step asks
    // again and the host delivers again.
    EXPECT_EQ(s.file.count(FileOp::Read), 2u);
    EXPECT_EQ(take(s.f), s.file.contents[100]);
}

// A failed read counts as no data, whatever it delivered; the next step
// puts the host back where the handle needs it and reads again.
TEST(CharStream, FailedReadLooksLikeTheEndAndIsRetried) {
    for (bool stores : {true, false}) {
        SCOPED_TRACE(stores ? "failing read stores its count" : "failing read stores nothing");
        Stream s(pattern_bytes(5000));
        s.file.failReadNumber = 2;
        s.file.storeCountOnFailure = stores;
        s.take_expected(2048);
        EXPECT_EQ(take(s.f), -1);
        EXPECT_EQ(s.f->validBytes, 0u);
        s.file.clear_calls();
        EXPECT_EQ(take(s.f), s.file.contents[2048]);
        // The handle's position after the -1 step is one past 2048, yet the
        // byte taken is 2048's: the refill reads from bufferPos.
        Texts expected = stores ? Texts{"tell()=0 pos=4096", "seek(0,2048)=0",
                                        "read(2048)=0 count=2048"}
                                : Texts{"tell()=0 pos=2048", "read(2048)=0 count=2048"};
        EXPECT_EQ(s.file.call_texts(), expected);
    }
}

TEST(CharStream, EveryReadFailing) {
    Stream s(pattern_bytes(100));
    s.file.failReads = true;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(take(s.f), -1);
    EXPECT_EQ(s.f->validBytes, 0u);
}

// A seek that fails inside a refill is not reported: the read follows
// from wherever the host file stands.
TEST(CharStream, FailedSeekInRefillReadsFromWhereTheHostStands) {
    Stream s(pattern_bytes(300));
    s.file.position = 100;
    s.file.failSeeks = true;
    EXPECT_EQ(take(s.f), s.file.contents[100]);
    EXPECT_EQ(tell(s.f), 1u);
    EXPECT_EQ(s.file.call_texts(),
              (Texts{"tell()=0 pos=100", "seek(0,0)=1", "read(2048)=0 count=200"}));
}

// After the end every step yields -1, asks the host again and moves the
// position on by one; the count of such steps never wraps into a value
// that would take bytes from the buffer again.
TEST(CharStream, StepsAfterTheEndNeverWrap) {
    Stream s(pattern_bytes(3000));
    s.take_expected(3000);
    size_t readsBefore = s.file.count(FileOp::Read);
    uint32_t last = tell(s.f);
    ASSERT_EQ(last, 3000u);
    for (int step = 1; step <= 40000; ++step) {
        ASSERT_EQ(take(s.f), -1) << "step " << step;
        uint32_t now = tell(s.f);
        ASSERT_GE(now, last) << "step " << step;
        ASSERT_LE(s.f->remaining, 0) << "step " << step;
        if (step <= 1000) {
            ASSERT_EQ(now, 3000u + step);
        }
        last = now;
    }
    EXPECT_EQ(s.file.count(FileOp::Read) - readsBefore, 40000u);
    // The buffer still stands at the end of the data: bytes the file gains
    // now come next.
    EXPECT_EQ(s.f->bufferPos, 3000u);
    s.file.contents.push_back('X');
    EXPECT_EQ(take(s.f), 'X');
    EXPECT_EQ(take(s.f), -1);
    // A seek leaves the state at the end.
    EXPECT_EQ(VwCharSeek(s.f, 0, 0), 0);
    EXPECT_EQ(tell(s.f), 0u);
    EXPECT_EQ(take(s.f), s.file.contents[0]);
}

TEST(CharStream, SeekInsideTheBufferMakesNoHostCall) {
    Stream s(pattern_bytes(5000));
    s.take_expected(10);
    s.file.clear_calls();
    HandleState before = state(s.f);

    struct Row {
        VwWord offset, mode;
    } rows[] = {
        {3, 0},
        {0, 0},
        {2047, 0},             // the last buffered byte
        {-7, 1},               // from the next byte
        {0, 1},                // stays put
        {with_garbage(5), 0},  // upper bits are not part of the offset
        {with_garbage(uint32_t(-2)), 1},
    };
    for (const Row &row : rows) {
        uint32_t target = row.mode == 1 ? tell(s.f) + uint32_t(int32_t(row.offset))
                                        : uint32_t(row.offset);
        ASSERT_EQ(VwCharSeek(s.f, row.offset, row.mode), 0);
        EXPECT_EQ(tell(s.f), target);
        EXPECT_EQ(s.f->validBytes, before.validBytes);
        EXPECT_EQ(s.f->bufferPos, before.bufferPos);
        EXPECT_EQ(s.f->readPtr, s.f->buffer + target);
        s.take_expected(1);  // the same byte as when it was first read
    }
    EXPECT_TRUE(s.file.calls.empty()) << ::testing::PrintToString(s.file.call_texts());
}

TEST(CharStream, SeekJustPastTheBufferGoesToTheHost) {
    Stream s(pattern_bytes(5000));
    s.take_expected(10);
    s.file.clear_calls();
    ASSERT_EQ(VwCharSeek(s.f, 2048, 0), 0);
    EXPECT_EQ(s.f->validBytes, 0u);
    EXPECT_EQ(s.f->remaining, 0);
    EXPECT_EQ(s.f->bufferPos, 2048u);
    EXPECT_EQ(tell(s.f), 2048u);
    s.take_expected(1);
    EXPECT_EQ(s.file.call_texts(),
              (Texts{"seek(0,2048)=0", "tell()=0 pos=2048", "read(2048)=0 count=2048"}));
}

TEST(CharStream, SeekOnAnEmptyBufferAlwaysGoesToTheHost) {
    Stream s(pattern_bytes(100));
    EXPECT_EQ(VwCharSeek(s.f, 0, 0), 0);
    EXPECT_EQ(s.file.call_texts(), (Texts{"seek(0,0)=0"}));
}

TEST(CharStream, RelativeSeekWithNothingLeftGoesToTheHost) {
    Stream s(pattern_bytes(5000));
    s.take_expected(2048);
    s.file.clear_calls();
    ASSERT_EQ(VwCharSeek(s.f, 0, 1), 0);
    EXPECT_EQ(s.file.call_texts(), (Texts{"seek(0,2048)=0"}));
    s.take_expected(1);
}

TEST(CharStream, SeekFromTheEnd) {
    {
        Stream s(pattern_bytes(5000));
        s.take_expected(10);
        s.file.clear_calls();
        ASSERT_EQ(VwCharSeek(s.f, 0, 2), 0);
        EXPECT_EQ(tell(s.f), 5000u);
        EXPECT_EQ(take(s.f), -1);
        EXPECT_EQ(s.file.call_texts(), (Texts{"seek(2,0)=0", "tell()=0 pos=5000", "seek(0,5000)=0",
                                              "tell()=0 pos=5000", "read(2048)=0 count=0"}));
    }
    {
        // The target lies in the buffered last block: no absolute seek, and
        // the next refill moves the host file back where the handle is.
        Stream s(pattern_bytes(5000));
        s.take_expected(4100);
        s.file.clear_calls();
        ASSERT_EQ(VwCharSeek(s.f, -10, 2), 0);
        EXPECT_EQ(s.file.call_texts(), (Texts{"seek(2,-10)=0", "tell()=0 pos=4990"}));
        s.take_expected(10);
        EXPECT_EQ(take(s.f), -1);
    }
}

TEST(CharStream, FailedSeekFromTheEndLeavesTheHandle) {
    for (bool tellFails : {false, true}) {
        Stream s(pattern_bytes(5000));
        s.take_expected(10);
        HandleState before = state(s.f);
        (tellFails ? s.file.failTells : s.file.failSeeks) = true;
        EXPECT_EQ(VwCharSeek(s.f, 0, 2), -1) << (tellFails ? "tell fails" : "seek fails");
        EXPECT_TRUE(state(s.f) == before);
        s.file.failTells = s.file.failSeeks = false;
        s.take_expected(5);
    }
}

// A refused absolute seek empties the buffer and still takes the target,
// so the next refill tries the host file again.
TEST(CharStream, FailedAbsoluteSeek) {
    Stream s(pattern_bytes(5000));
    s.take_expected(10);
    s.file.failSeeks = true;
    EXPECT_EQ(VwCharSeek(s.f, 3000, 0), -1);
    EXPECT_EQ(s.f->validBytes, 0u);
    EXPECT_EQ(s.f->bufferPos, 3000u);
    EXPECT_EQ(tell(s.f), 3000u);
    s.file.failSeeks = false;
    s.file.clear_calls();
    s.take_expected(1);
    EXPECT_EQ(s.file.call_texts(),
              (Texts{"tell()=0 pos=2048", "seek(0,3000)=0", "read(2048)=0 count=2000"}));
}

// The mode is the low 16 bits of its word; 1 and 2 have their meanings and
// anything else counts from the start.
TEST(CharStream, SeekModeIsSixteenBitsAndUnknownModesCountFromTheStart) {
    struct Row {
        VwWord mode;
        Texts calls;
    } rows[] = {
        {7, {"seek(0,4000)=0"}},
        {-1, {"seek(0,4000)=0"}},
        {0x10000, {"seek(0,4000)=0"}},
        {0x10001, {"seek(0,4010)=0"}},  // 1: from position 10
        {with_garbage(1), {"seek(0,4010)=0"}},
        {0x10002, {"seek(2,4000)=0", "tell()=0 pos=9000", "seek(0,9000)=0"}},
    };
    for (const Row &row : rows) {
        Stream s(pattern_bytes(5000));
        s.take_expected(10);
        s.file.clear_calls();
        EXPECT_EQ(VwCharSeek(s.f, 4000, row.mode), 0);
        EXPECT_EQ(s.file.call_texts(), row.calls)
            << "mode word 0x" << std::hex << uintptr_t(row.mode);
    }
}

// A host that claims to have delivered more than was asked for is held to
// the buffer: nothing past its 2048 bytes is ever taken.
TEST(CharStream, CountAboveTheBufferIsCutToTheBuffer) {
    Stream s(pattern_bytes(5000));
    s.file.reportedCount = 70000;
    EXPECT_EQ(take(s.f), s.file.contents[0]);
    EXPECT_LE(s.f->validBytes, uint32_t(VW_CHAR_BUFFER_SIZE));
    for (int i = 1; i < VW_CHAR_BUFFER_SIZE; ++i) ASSERT_EQ(take(s.f), s.file.contents[i]);
    EXPECT_EQ(tell(s.f), uint32_t(VW_CHAR_BUFFER_SIZE));
}

// Positions are unsigned 32-bit and VwCharTell widens without a sign.
TEST(CharStream, PositionsAboveTwoGigabytesStayPositive) {
    Stream s(pattern_bytes(10));
    ASSERT_EQ(VwCharSeek(s.f, VwWord(0xFFFFFFF0u), 0), 0);
    EXPECT_EQ(s.file.call_texts(), (Texts{"seek(0,4294967280)=0"}));
    EXPECT_EQ(uint32_t(VwCharTell(s.f)), 0xFFFFFFF0u);
    if (sizeof(VwWord) == 8) {
        EXPECT_EQ(VwCharTell(s.f), VwWord(0xFFFFFFF0u));
    }
    EXPECT_EQ(take(s.f), -1);
}

TEST(CharStream, BytesAreTakenUnsigned) {
    Stream s(Bytes{0xFF, 0x80, 0x00, 0x7F});
    EXPECT_EQ(take(s.f), 0xFF);
    EXPECT_EQ(take(s.f), 0x80);
    EXPECT_EQ(take(s.f), 0x00);
    EXPECT_EQ(take(s.f), 0x7F);
    EXPECT_EQ(take(s.f), -1);
    // vxfilbuf itself answers the first byte of the refill, unsigned.
    Stream t(Bytes{0xFE, 1});
    t.f->remaining = -1;
    EXPECT_EQ(vxfilbuf(t.f), 0xFE);
    EXPECT_EQ(t.f->remaining, 1);
    EXPECT_EQ(t.f->readPtr, t.f->buffer + 1);
}

}  // namespace
