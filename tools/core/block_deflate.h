// SPDX-License-Identifier: Apache-2.0
// The deflate back end of the zip container: one block of an entry's data
// at a time, with the 32 KiB of the entry before it as its dictionary,
// ended on a byte boundary (a sync flush, never a final block), so that
// the blocks' outputs, one after the other, are the entry's deflate stream.
//
// Built on ISA-L's igzip (level 1) where the build found it, on zlib (level
// 1) otherwise: on the XML of the ODT and DOCX outputs igzip deflates about
// four times as fast and a little smaller (see bench/README.md).  Either
// way the output depends only on the block, its dictionary and the
// library, so the same input gives the same archive run after run.
#ifndef SPT_HOST_BLOCK_DEFLATE_H
#define SPT_HOST_BLOCK_DEFLATE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sc {

class BlockDeflater {
public:
    BlockDeflater() noexcept;
    ~BlockDeflater();
    BlockDeflater(const BlockDeflater &) = delete;
    BlockDeflater &operator=(const BlockDeflater &) = delete;

    // Replaces out with the deflate data of input, dictionary being the
    // (at most 32 KiB of) entry data before it.  False when the library
    // could not be set up or failed; out is then empty.
    bool deflate(std::string_view dictionary, std::string_view input, std::string &out) noexcept;
    // The same, the deflate data left in the deflater's own buffer: out
    // views it until the next call (no copy, where it is written at once).
    bool deflate(std::string_view dictionary, std::string_view input,
                 std::string_view *out) noexcept;

    // The compression level, which the zip header states too.
    static constexpr int level = 1;

    // The most deflate data of a block: its size, a kBlockOverheadRatio-th
    // of it, and kBlockOverhead bytes (stored blocks' headers, the flush).
    static constexpr uint64_t bound(uint64_t size) noexcept {
        return size + size / kBlockOverheadRatio + kBlockOverhead;
    }
    static constexpr uint64_t kBlockOverheadRatio = 1024;
    static constexpr uint64_t kBlockOverhead = 64;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The CRC-32 of a zip entry's data (the one of gzip and zip), continued
// from crc.
uint32_t block_crc32(uint32_t crc, std::string_view data) noexcept;

}  // namespace sc

#endif
