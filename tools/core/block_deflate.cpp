// SPDX-License-Identifier: Apache-2.0
#include "block_deflate.h"

#include <zlib.h>

#if SC_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace sc {

namespace {

constexpr size_t kWindow = 32 * 1024;  // deflate's window: the most a dictionary holds

std::string_view last_window(std::string_view dictionary) {
    return dictionary.size() > kWindow ? dictionary.substr(dictionary.size() - kWindow)
                                       : dictionary;
}

}  // namespace

#if SC_HAVE_ISAL

static_assert(BlockDeflater::level == 1, "the level buffer below is level 1's");

// igzip keeps its history and hash in the stream (some 100 KiB) and the
// level's hash chains in a buffer of its own: both made once per thread.
struct BlockDeflater::State {
    isal_zstream stream;
    uint8_t level_buffer[ISAL_DEF_LVL1_DEFAULT];
};

BlockDeflater::BlockDeflater() noexcept : state_(new (std::nothrow) State) {}

BlockDeflater::~BlockDeflater() = default;

bool BlockDeflater::deflate(std::string_view dictionary, std::string_view input,
                            std::string &out) noexcept {
    out.clear();
    if (state_ == nullptr) return false;
    isal_zstream &z = state_->stream;
    isal_deflate_init(&z);
    z.level = level;
    z.level_buf = state_->level_buffer;
    z.level_buf_size = sizeof state_->level_buffer;
    z.flush = SYNC_FLUSH;  // end on a byte boundary, the stream left open
    z.end_of_stream = 0;
    dictionary = last_window(dictionary);
    if (!dictionary.empty() &&
        isal_deflate_set_dict(&z,
                              reinterpret_cast<uint8_t *>(const_cast<char *>(dictionary.data())),
                              uint32_t(dictionary.size())) != COMP_OK)
        return false;
    // Data that does not compress goes in stored blocks: 5 bytes of header
    // per 64 KiB at worst, and the flush's empty block.
    size_t room = input.size() + input.size() / 1024 + 64;
    try {
        out.resize(room);
    } catch (...) {
        return false;
    }
    z.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(input.data()));
    z.avail_in = uint32_t(input.size());
    z.next_out = reinterpret_cast<uint8_t *>(out.data());
    z.avail_out = uint32_t(room);
    for (;;) {
        if (isal_deflate(&z) != COMP_OK) break;
        // Room left over means every byte is in and the flush is written.
        if (z.avail_in == 0 && z.avail_out > 0) {
            out.resize(room - z.avail_out);
            return true;
        }
        const size_t used = room - z.avail_out;
        room += room / 2;
        try {
            out.resize(room);
        } catch (...) {
            break;
        }
        z.next_out = reinterpret_cast<uint8_t *>(out.data()) + used;
        z.avail_out = uint32_t(room - used);
    }
    out.clear();
    return false;
}

uint32_t block_crc32(uint32_t crc, std::string_view data) noexcept {
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char *>(data.data()),
                           uint64_t(data.size()));
}

#else

struct BlockDeflater::State {
    z_stream stream{};
};

BlockDeflater::BlockDeflater() noexcept : state_(new (std::nothrow) State) {
    if (state_ != nullptr && deflateInit2(&state_->stream, level, Z_DEFLATED, -MAX_WBITS,
                                          DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        state_.reset();
}

BlockDeflater::~BlockDeflater() {
    if (state_ != nullptr) deflateEnd(&state_->stream);
}

bool BlockDeflater::deflate(std::string_view dictionary, std::string_view input,
                            std::string &out) noexcept {
    out.clear();
    if (state_ == nullptr) return false;
    z_stream &z = state_->stream;
    if (deflateReset(&z) != Z_OK) return false;
    dictionary = last_window(dictionary);
    if (!dictionary.empty() &&
        deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dictionary.data()),
                             uInt(dictionary.size())) != Z_OK)
        return false;
    try {
        out.resize(deflateBound(&z, uLong(input.size())) + 16);
    } catch (...) {
        return false;
    }
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    z.avail_in = uInt(input.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const bool ok = ::deflate(&z, Z_SYNC_FLUSH) == Z_OK && z.avail_in == 0;
    if (!ok) {
        out.clear();
        return false;
    }
    out.resize(out.size() - z.avail_out);
    return true;
}

uint32_t block_crc32(uint32_t crc, std::string_view data) noexcept {
    return uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
}

#endif

}  // namespace sc
