// SPDX-License-Identifier: Apache-2.0
#include "block_deflate.h"

#include <zlib.h>

#include <cstring>
#include <new>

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

// The deflate data of a block, made in a buffer of the thread's that only
// grows (so it is not cleared for every block), then viewed or copied out.
struct OutputBuffer {
    std::unique_ptr<uint8_t[]> buffer;
    size_t room = 0;

    // At least size bytes, the first kept of them kept.
    bool reserve(size_t size, size_t kept = 0) noexcept {
        if (size <= room) return true;
        std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[size]);
        if (bigger == nullptr) return false;
        if (kept > 0) std::memcpy(bigger.get(), buffer.get(), kept);
        buffer = std::move(bigger);
        room = size;
        return true;
    }
    // The first size bytes.
    std::string_view view(size_t size) const noexcept {
        return std::string_view(reinterpret_cast<const char *>(buffer.get()), size);
    }
};

}  // namespace

bool BlockDeflater::deflate(std::string_view dictionary, std::string_view input,
                            std::string &out) noexcept {
    out.clear();
    std::string_view data;
    if (!deflate(dictionary, input, &data)) return false;
    try {
        out.assign(data);
    } catch (...) {
        out.clear();
        return false;
    }
    return true;
}

#if SC_HAVE_ISAL

static_assert(BlockDeflater::level == 1, "the level buffer below is level 1's");

// igzip keeps its history and hash in the stream (some 100 KiB) and the
// level's hash chains in a buffer of its own: both made once per thread.
struct BlockDeflater::State : OutputBuffer {
    isal_zstream stream;
    uint8_t level_buffer[ISAL_DEF_LVL1_DEFAULT];
};

BlockDeflater::BlockDeflater() noexcept : state_(new (std::nothrow) State) {}

BlockDeflater::~BlockDeflater() = default;

bool BlockDeflater::deflate(std::string_view dictionary, std::string_view input,
                            std::string_view *out) noexcept {
    *out = std::string_view();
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
    // Room for the most it can make (bound), so one call is enough.
    if (!state_->reserve(size_t(bound(input.size())))) return false;
    z.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(input.data()));
    z.avail_in = uint32_t(input.size());
    z.next_out = state_->buffer.get();
    z.avail_out = uint32_t(state_->room);
    for (;;) {
        if (isal_deflate(&z) != COMP_OK) return false;
        // Room left over means every byte is in and the flush is written.
        const size_t used = state_->room - z.avail_out;
        if (z.avail_in == 0 && z.avail_out > 0) {
            *out = state_->view(used);
            return true;
        }
        if (!state_->reserve(state_->room + state_->room / 2, used)) return false;
        z.next_out = state_->buffer.get() + used;
        z.avail_out = uint32_t(state_->room - used);
    }
}

uint32_t block_crc32(uint32_t crc, std::string_view data) noexcept {
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char *>(data.data()),
                           uint64_t(data.size()));
}

#else

// zlib's default memory level (8), which its header does not name.
constexpr int kMemoryLevel = 8;

struct BlockDeflater::State : OutputBuffer {
    z_stream stream{};
};

BlockDeflater::BlockDeflater() noexcept : state_(new (std::nothrow) State) {
    if (state_ != nullptr && deflateInit2(&state_->stream, level, Z_DEFLATED, -MAX_WBITS,
                                          kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        state_.reset();
}

BlockDeflater::~BlockDeflater() {
    if (state_ != nullptr) deflateEnd(&state_->stream);
}

bool BlockDeflater::deflate(std::string_view dictionary, std::string_view input,
                            std::string_view *out) noexcept {
    *out = std::string_view();
    if (state_ == nullptr) return false;
    z_stream &z = state_->stream;
    if (deflateReset(&z) != Z_OK) return false;
    dictionary = last_window(dictionary);
    if (!dictionary.empty() &&
        deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dictionary.data()),
                             uInt(dictionary.size())) != Z_OK)
        return false;
    if (!state_->reserve(deflateBound(&z, uLong(input.size())) + 16)) return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    z.avail_in = uInt(input.size());
    z.next_out = state_->buffer.get();
    z.avail_out = uInt(state_->room);
    if (::deflate(&z, Z_SYNC_FLUSH) != Z_OK || z.avail_in != 0) return false;
    *out = state_->view(state_->room - z.avail_out);
    return true;
}

uint32_t block_crc32(uint32_t crc, std::string_view data) noexcept {
    return uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
}

#endif

}  // namespace sc
