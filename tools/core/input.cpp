// SPDX-License-Identifier: Apache-2.0
#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_file.h"

namespace sc {

namespace {

// Serves one document, from a file, from a spooled copy of an unseekable input, or from the
// caller's memory, through a table of C callbacks with file-like read, seek and tell. Opening
// settles the source and its size, refuses sizes the 32-bit positions cannot express, and
// allocates the block cache; the callbacks then recover the Input from the object pointer and work
// on its position. The filter's reads and the host's own lookups share the cache, the descriptor's
// offset and one sticky read error, so a failure in either stops both. The check for changes
// belongs after the reading, since it compares the descriptor with what opening recorded.
constexpr size_t kBlockSize = 64 * 1024;    // a power of two
constexpr uint64_t kLargest = 0xFFFFFFFFu;  // last position a 32-bit word holds
// A file's time as nanoseconds since the epoch.
int64_t nanoseconds(const timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

constexpr const char
    *kTooLarge = "too large: positions in this format are 32-bit, so 4 GiB is the limit";

}  // namespace

Input::Input() {
    // Must come before the assignments below, which it would otherwise wipe out.
    std::memset(&block_, 0, sizeof block_);
    block_.ops.close = &op_close;
    block_.ops.read = &op_read;
    block_.ops.seek = &op_seek;
    block_.ops.tell = &op_tell;
    block_.ops.open = &op_open;
    // The callbacks find their way back through this pointer, so the Input must stay at its
    // address while the block is in use.
    block_.self = this;
}

Input::~Input() {
    if (close_fd_ && fd_ >= 0) ::close(fd_);
    if (!in_memory_) std::free(data_);  // the cache; the caller's memory stays
}

bool Input::open(const std::string &path, std::string *error) {
    return open_path(path, false, error);
}

bool Input::open_regular(const std::string &path, std::string *error) {
    return open_path(path, true, error);
}

bool Input::open_path(const std::string &path, bool regular_only, std::string *error) {
    // With regular_only, "-" is an ordinary file name, so standard input is never taken there.
    if (path == "-" && !regular_only) {
        fd_ = 0;
    } else {
        // O_NONBLOCK: a FIFO opens at once (and is refused below); it
        // changes nothing for a regular file.
        const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (regular_only ? O_NONBLOCK : 0);
        do fd_ = ::open(path.c_str(), flags);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            open_errno_ = errno;
            *error = std::strerror(errno);
            return false;
        }
        close_fd_ = true;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        open_errno_ = errno;
        *error = std::strerror(errno);
        return false;
    }
    // Recorded before spool() can replace fd_, so that is_file() and is_open_file() compare with
    // the input itself and not with its temporary copy.
    device_ = uint64_t(st.st_dev);
    inode_ = uint64_t(st.st_ino);
    has_identity_ = true;
    if (S_ISDIR(st.st_mode)) {
        open_errno_ = EISDIR;
        *error = std::strerror(EISDIR);
        return false;
    }
    if (regular_only && !S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    off_t end = -1;
    // The offset of the end serves as the size because st_size does not give it for a block
    // device. Other kinds keep -1 and are spooled.
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) end = lseek(fd_, 0, SEEK_END);
    if (end < 0) {
        if (!spool(error)) return false;
    } else {
        size_ = uint64_t(end);
        // The lseek left the descriptor at the end. Recording that makes the first block_at() seek
        // back, so a redirected standard input is read from byte 0 wherever its offset stood.
        fd_pos_ = size_;
        check_times_ = S_ISREG(st.st_mode);
        modified_ns_ = nanoseconds(st.st_mtim);
        changed_ns_ = nanoseconds(st.st_ctim);
    }
    return check_size(error) && allocate_cache(error);
}

bool Input::open_memory(const void *data, size_t size, std::string *error) {
    // Set before the size check, so that even after a refusal the destructor does not free the
    // caller's memory.
    in_memory_ = true;
    data_ = static_cast<unsigned char *>(const_cast<void *>(data));
    size_ = size;
    return check_size(error);
}

bool Input::check_size(std::string *error) const {
    if (size_ == 0) {
        *error = "empty file, nothing to convert";
        return false;
    }
    // A size of exactly 4294967295 passes: its end position still fits in 32 bits. One byte more
    // is refused.
    if (size_ > kLargest) {
        *error = kTooLarge;
        return false;
    }
    return true;
}

bool Input::allocate_cache(std::string *error) {
    // A small file needs no more blocks than it has: most documents fit in
    // one, and a batch of many then costs a quarter of the memory traffic.
    const uint64_t needed = (size_ + kBlockSize - 1) / kBlockSize;
    blocks_ = needed < kBlocks ? size_t(needed) : kBlocks;
    data_ = static_cast<unsigned char *>(std::malloc(kBlockSize * blocks_));
    if (data_ == nullptr) {
        *error = "out of memory";
        return false;
    }
    for (size_t i = 0; i < blocks_; ++i) cache_[i].data = data_ + i * kBlockSize;
    return true;
}

// Copies an unseekable input to its end into an anonymous temporary file,
// which is then read in its place.
bool Input::spool(std::string *error) {
    int file = open_anonymous_file(temp_folder(), error);
    if (file < 0) return false;
    // On the heap for this copy: a buffer in thread-local storage would be
    // set up (and its pages touched) in every thread of a program that
    // links this file, which costs the viewer 64 KiB a thread.
    std::vector<unsigned char> copy(kBlockSize);
    unsigned char *const buffer = copy.data();
    uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd_, buffer, kBlockSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = std::string("read error: ") + std::strerror(errno);
            ::close(file);
            return false;
        }
        if (n == 0) break;
        total += uint64_t(n);
        // Checked while copying, so an endless input stops at the limit instead of filling the
        // disk.
        if (total > kLargest) {
            *error = kTooLarge;
            ::close(file);
            return false;
        }
        // A write may take only part of the buffer; the rest is offered again from where it
        // stopped. A write of 0 bytes sets no errno and is reported as a full disk.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(file, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                *error = "cannot copy the input to a temporary file in " + temp_folder() + ": " +
                         std::strerror(w < 0 ? errno : ENOSPC);
                ::close(file);
                return false;
            }
            done += w;
        }
    }
    // Only after a complete copy does the temporary file take the place of the input. On the
    // failures above fd_ is still the input, left to the destructor. Standard input is not closed
    // here.
    if (close_fd_) ::close(fd_);
    fd_ = file;
    close_fd_ = true;
    size_ = total;
    fd_pos_ = total;
    return true;
}

bool Input::check_unchanged(std::string *error) const {
    if (in_memory_) return true;
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        *error = std::string("read error: ") + std::strerror(errno);
        return false;
    }
    // Only a regular file's st_size is comparable with size_; a block device is passed over. For a
    // spooled input this looks at the temporary file, whose times are not compared.
    const bool same_size = !S_ISREG(st.st_mode) || uint64_t(st.st_size) == size_;
    const bool same_times = !check_times_ || (nanoseconds(st.st_mtim) == modified_ns_ &&
                                              nanoseconds(st.st_ctim) == changed_ns_);
    // cut_short_ counts even if size and times match now, because a read has already come up
    // short.
    if (!cut_short_ && same_size && same_times) return true;
    if (!cut_short_ && same_size)
        *error =
            "the file changed while it was read (written to, or its status changed, at "
            "the same size)";
    else
        *error = "the file changed while it was read (" + std::to_string(size_) +
                 " bytes at the start, " + std::to_string(uint64_t(st.st_size)) + " at the end)";
    return false;
}

bool Input::is_file(const std::string &path) const {
    // stat follows symbolic links, so another link to the same file matches too.
    struct stat st;
    return has_identity_ && stat(path.c_str(), &st) == 0 && uint64_t(st.st_dev) == device_ &&
           uint64_t(st.st_ino) == inode_;
}

bool Input::is_open_file(int fd) const {
    struct stat st;
    // The regular file test keeps a terminal that is both input and output from counting as the
    // same file.
    return has_identity_ && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
           uint64_t(st.st_dev) == device_ && uint64_t(st.st_ino) == inode_;
}

// Returns the block around position, from the cache or read over the least recently used one. The
// result holds only until a later call reuses that block. The block may be shorter than expected
// if the file shrank, so callers compare their offset with its size.
const Input::CacheBlock *Input::block_at(uint64_t position) noexcept {
    // Clears the low 16 bits: position 70000 gives start 65536, and the byte lies at offset 4464.
    const uint64_t start = position & ~uint64_t(kBlockSize - 1);
    // Most reads continue in the block of the one before, which is already
    // the most recently used.
    if (last_->start == start) return last_;
    CacheBlock *victim = &cache_[0];
    for (CacheBlock &b : std::span<CacheBlock>(cache_, blocks_)) {
        if (b.start == start) {
            b.used = ++clock_;
            last_ = &b;
            return &b;
        }
        // Blocks not yet filled have used 0, while the clock hands out values from 1, so they are
        // taken before any filled one is evicted.
        if (b.used < victim->used) victim = &b;
    }
    // Read the block in place of the one used longest ago.
    victim->start = UINT64_MAX;
    victim->size = 0;
    // Reading straight on needs no seek: after the block at 0, the descriptor already stands at
    // 65536.
    if (fd_pos_ != start) {
        if (lseek(fd_, off_t(start), SEEK_SET) < 0) {
            read_error_ = errno;
            return nullptr;
        }
        fd_pos_ = start;
    }
    size_t got = 0;
    // One read may return less than asked, so it repeats until the block is full or the file ends.
    while (got < kBlockSize) {
        ssize_t n = ::read(fd_, victim->data + got, kBlockSize - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            read_error_ = errno;
            return nullptr;
        }
        if (n == 0) break;
        got += size_t(n);
        fd_pos_ += uint64_t(n);
    }
    victim->start = start;
    victim->size = got;
    victim->used = ++clock_;
    last_ = victim;
    return victim;
}

VwWord Input::read(void *destination, size_t size, VwWord *count) noexcept {
    *count = 0;
    if (should_stop != nullptr && should_stop(stop_context)) read_error_ = ECANCELED;
    // An error stays set, so every later read fails as well, including after a stop request.
    if (read_error_ != 0) return -1;
    size_t done = 0;
    auto *out = static_cast<unsigned char *>(destination);
    // A position sought past this end skips the loop, giving a count of 0 and success, as at the
    // end of a file.
    const uint64_t end = std::min(size_, end_);
    while (done < size && position_ < end) {
        const unsigned char *from;
        size_t available;
        if (in_memory_) {
            from = data_ + position_;
            available = size_t(size_ - position_);
        } else {
            const CacheBlock *b = block_at(position_);
            if (b == nullptr) return -1;
            size_t offset = size_t(position_ - b->start);
            if (offset >= b->size) {
                cut_short_ = true;  // the file has shrunk
                break;
            }
            from = b->data + offset;
            available = b->size - offset;
        }
        // Bounded by the request, the block and the end. For 2048 bytes at position 65000, the
        // first pass copies 536 and the second 1512 from the next block.
        size_t n = size_t(std::min<uint64_t>(std::min(size - done, available), end - position_));
        std::memcpy(out + done, from, n);
        done += n;
        position_ += n;
    }
    *count = VwWord(done);
    delivered_ += done;
    // seen_ is the furthest position reached, so rereading adds nothing: after 2048 bytes, a seek
    // to 100 and another 2048 reach 2148 and add 100.
    if (position_ > seen_) {
        if (progress != nullptr) progress->fetch_add(position_ - seen_, std::memory_order_relaxed);
        seen_ = position_;
    }
    return 0;
}

// Ignores end_at() and leaves position_ alone, but a failed read here sets read_error_ and so ends
// the filter's reading too.
int Input::byte_at(uint64_t position) noexcept {
    if (position >= size_ || read_error_ != 0) return -1;
    if (in_memory_) return data_[position];
    const CacheBlock *b = block_at(position);
    if (b == nullptr || position - b->start >= b->size) return -1;
    return b->data[position - b->start];
}

int64_t Input::find_either(uint64_t from, uint8_t a, uint8_t b, uint64_t end_at) noexcept {
    const uint64_t limit = std::min(size_, end_at);
    while (from < limit && read_error_ == 0) {
        const unsigned char *p, *end;
        if (in_memory_) {
            p = data_ + from;
            end = data_ + size_;
        } else {
            const CacheBlock *block = block_at(from);
            // Past this test at least one byte is available at from, so each pass advances and the
            // loop ends.
            if (block == nullptr || from - block->start >= block->size) return -1;
            p = block->data + (from - block->start);
            end = block->data + block->size;
        }
        // Trims the last stretch to limit, so a match at or beyond it is not reported.
        if (uint64_t(end - p) > limit - from) end = p + (limit - from);
        for (const unsigned char *q = p; q != end; ++q)
            if (*q == a || *q == b) return int64_t(from + uint64_t(q - p));
        from += uint64_t(end - p);
    }
    return -1;
}

// Closes nothing: the descriptor belongs to the Input, which still needs it for check_unchanged().
VwWord Input::op_close(VwBlockFile *) noexcept { return 0; }

VwWord Input::op_read(VwBlockFile *object, void *destination, VwWord size, VwWord *count) noexcept {
    // Valid because ops is the first member of Block, so both share one address.
    Input *self = reinterpret_cast<Block *>(object)->self;
    // The filter asks for 2048 bytes at a time; VwBlockRead for at most a
    // 16-bit count.  Anything else is taken as its low 32 bits.
    return self->read(destination, size_t(uint32_t(size)), count);
}

VwWord Input::op_seek(VwBlockFile *object, VwWord mode, VwWord offset) noexcept {
    Input *self = reinterpret_cast<Block *>(object)->self;
    int64_t target;
    // Only the low 16 bits choose the mode. The offset is unsigned from the start but signed from
    // the current position or the end: 0xFFFFFFFE means 4294967294 in mode 0, and 2 bytes back in
    // modes 1 and 2.
    switch (uint16_t(mode)) {
    case 0: target = int64_t(uint32_t(offset)); break;
    case 1: target = int64_t(self->position_) + int32_t(offset); break;
    case 2: target = int64_t(self->size_) + int32_t(offset); break;
    default: return -1;
    }
    // Past the end of the document is allowed, up to the 32-bit limit. A refused seek leaves the
    // position as it was.
    if (target < 0 || uint64_t(target) > kLargest) return -1;
    self->position_ = uint64_t(target);
    return 0;
}

VwWord Input::op_tell(VwBlockFile *object, VwWord *position) noexcept {
    Input *self = reinterpret_cast<Block *>(object)->self;
    *position = VwWord(uint32_t(self->position_));
    return 0;
}

// The host opens no further files for this format.
VwWord Input::op_open(VwBlockFile **, VwWord, void *, VwWord) noexcept { return -1; }

}  // namespace sc
