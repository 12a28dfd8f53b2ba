// SPDX-License-Identifier: Apache-2.0
// The deflate back end of the zip container, whichever library the build
// uses: each block, inflated with its dictionary and a final block after
// it, gives its bytes back, and its CRC-32 is zlib's.
#include <gtest/gtest.h>

#if SC_HAVE_ZIP

#include <zlib.h>

#include <random>
#include <string>

#include "block_deflate.h"
#include "raw_inflate.h"

namespace sc {
namespace {

// The block's bytes from its deflate data (raw, the dictionary's last
// 32 KiB before it), or "" where it does not inflate to a stream's end.
std::string inflated(const std::string &deflated, const std::string &dictionary, size_t expected) {
    const std::string data = deflated + std::string("\x03\x00", 2);  // the final block
    return raw_inflate(data, expected, dictionary).value_or("");
}

// Blocks of XML-like text, of few distinct bytes and of random bytes (which
// do not compress: the output outgrows its first guess), empty to past the
// container's 256 KiB, with dictionaries of none to more than 32 KiB; one
// deflater for all, as a compressing thread keeps one.  None is larger
// than the bound of stored blocks that the zip64 field is decided by.
TEST(BlockDeflate, BlocksInflateWithTheirDictionary) {
    std::mt19937 random(25);
    BlockDeflater deflater;
    const char kXml[] = "<text:p>ab cd</text:p>  ";
    for (int round = 0; round < 60; ++round) {
        const size_t size = round % 7 == 0 ? 0 : random() % (300 * 1024);
        std::string dictionary(random() % (40 * 1024), '\0'), block(size, '\0');
        for (char &c : dictionary) c = char(random());
        for (char &c : block)
            c = round % 3 == 0   ? char(random())
                : round % 3 == 1 ? kXml[random() % (sizeof kXml - 1)]
                                 : char(random() % 4);
        std::string out;
        ASSERT_TRUE(deflater.deflate(dictionary, block, out)) << round;
        EXPECT_EQ(inflated(out, dictionary, size), block) << "round " << round << ", " << size;
        // Within the bound that ZipWriter::zip64_needed counts with.
        EXPECT_LE(out.size(), BlockDeflater::bound(size)) << "round " << round;
        EXPECT_EQ(block_crc32(0, block),
                  uint32_t(crc32(0, reinterpret_cast<const Bytef *>(block.data()), uInt(size))))
            << round;
    }
}

// The same block and dictionary give the same bytes every time.
TEST(BlockDeflate, TheSameBlockGivesTheSameBytes) {
    std::string block;
    for (int i = 0; i < 20000; ++i) block += "<w:t>row " + std::to_string(i % 97) + "</w:t>";
    const std::string dictionary = block.substr(0, 5000);
    BlockDeflater one, other;
    std::string a, b, c;
    ASSERT_TRUE(one.deflate(dictionary, block, a));
    ASSERT_TRUE(other.deflate(dictionary, block, b));
    ASSERT_TRUE(one.deflate(dictionary, block, c));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_LT(a.size(), block.size() / 4);
}

}  // namespace
}  // namespace sc

#endif
