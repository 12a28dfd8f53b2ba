// SPDX-License-Identifier: Apache-2.0
// The buffered writer: what reaches the file is exactly what was written,
// in order, whichever calls wrote it and wherever the buffer filled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test_output.h"

namespace sc {
namespace {

ShortText short_text(const std::string &bytes) {
    ShortText t{};
    bytes.copy(t.bytes, sizeof t.bytes);
    t.size = uint8_t(bytes.size());
    return t;
}

// Short texts of 1 to 7 bytes, mixed with single characters and longer
// writes, over several buffers: put8's 8-byte store past the text and its
// check after the store never lose, repeat or reorder a byte, also when a
// text ends exactly at the end of the buffer or runs past it.  The same
// for an output kept in memory, whose buffer grows at those places.
TEST(Output, ShortTextsAcrossManyBuffers) {
    const std::string texts[] = {
        "a", "\xC3\xA9", "\xE2\x94\x80", "abcd", "12345", "\xF0\x9F\x98\x80\x21\x22", "seven!!"};
    for (size_t lead = 0; lead < 8; ++lead) {
        TestOutput out;
        Output memory{Output::InMemory{}};
        std::string expected(lead, '.');
        for (Output *o : {&out.out, &memory}) o->write(expected);
        uint32_t seed = uint32_t(lead) + 1;
        while (expected.size() < 3 * Output::kBufferSize + 100) {
            seed = seed * 1103515245u + 12345u;
            unsigned pick = (seed >> 16) % 9;
            if (pick < 7) {
                for (Output *o : {&out.out, &memory}) o->put8(short_text(texts[pick]));
                expected += texts[pick];
            } else if (pick == 7) {
                for (Output *o : {&out.out, &memory}) o->put('\n');
                expected += '\n';
            } else {
                std::string block(1 + (seed >> 8) % 300, char('A' + seed % 26));
                for (Output *o : {&out.out, &memory}) o->write(block);
                expected += block;
            }
        }
        EXPECT_EQ(out.out.written(), expected.size());
        ASSERT_EQ(out.text(), expected) << "after " << lead << " leading bytes";
        EXPECT_TRUE(memory.flush());
        EXPECT_EQ(memory.written(), expected.size());
        ASSERT_EQ(memory.memory(), expected) << "in memory, after " << lead << " leading bytes";
    }
}

// Filling the buffer with single bytes up to its very end, then a short
// text: the text lands in the slack past the end and goes out whole.
TEST(Output, ShortTextAtTheEndOfAFullBuffer) {
    for (size_t before : {Output::kBufferSize - 1, Output::kBufferSize, Output::kBufferSize + 1}) {
        TestOutput out;
        std::string expected(before, 'x');
        for (char c : expected) out.out.put(c);
        out.out.put8(short_text("1234567"));
        expected += "1234567";
        ASSERT_EQ(out.text(), expected) << before;
    }
}

// patch() overwrites bytes written before: in the file once flushed, in
// the buffer while there, and across the edge of the two; and it counts
// positions from where this output began, in a file that held bytes
// before it (a document appended to standard output).
TEST(Output, PatchInTheFileInTheBufferAndAcrossTheirEdge) {
    TestOutput out;
    const std::string before = "earlier output";
    ASSERT_EQ(::write(fileno(out.file), before.data(), before.size()), ssize_t(before.size()));
    Output second(fileno(out.file));
    std::string expected(Output::kBufferSize + 1000, '.');
    second.write(expected);  // the first kBufferSize bytes go to the file
    const uint64_t edge = Output::kBufferSize;
    struct Case {
        uint64_t at;
        const char *what;
    } cases[] = {{10, "flushed"}, {edge + 100, "buffered"}, {edge - 3, "edge"}};
    for (const Case &c : cases) {
        const std::string bytes = std::string(c.what) + "!";
        second.patch(c.at, bytes.data(), bytes.size());
        expected.replace(size_t(c.at), bytes.size(), bytes);
    }
    ASSERT_TRUE(second.flush());
    EXPECT_EQ(out.text(), before + expected);
}

// An output that cannot be written at a position fails, and says why.
TEST(Output, PatchOnAPipeFails) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Room in the pipe for what is flushed, as nothing reads it.
    if (fcntl(fds[1], F_SETPIPE_SZ, int(2 * Output::kBufferSize)) < int(2 * Output::kBufferSize)) {
        close(fds[0]);
        close(fds[1]);
        GTEST_SKIP() << "a pipe cannot hold " << 2 * Output::kBufferSize << " bytes here";
    }
    {
        Output out(fds[1]);
        out.write(std::string(Output::kBufferSize + 10, 'x'));
        out.patch(0, "y", 1);
        EXPECT_TRUE(out.failed());
        EXPECT_EQ(out.error(), ESPIPE);
    }
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace sc
