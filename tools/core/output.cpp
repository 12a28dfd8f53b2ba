// SPDX-License-Identifier: Apache-2.0
#include "output.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "encoding.h"

namespace sc {

// Gathers small writes in one buffer and empties it through drain() when full: to a descriptor, an
// encoder or a consumer, or, for an output in memory, by enlarging the buffer. Callers need not
// check each write, since the first errno stays in error_ until flush() reports it. flushed_
// counts the bytes that have left the buffer, which lets patch() tell where a position now lies.
Output::Output(int fd) : fd_(fd) {
    buffer_ = static_cast<char *>(std::malloc(kBufferSize + kSlack));
    if (buffer_ == nullptr) throw std::bad_alloc();
    next_ = buffer_;
    end_ = buffer_ + kBufferSize;
}

Output::Output(Encoder &encoder) : Output(-1) { encoder_ = &encoder; }

Output::Output(Consumer &consumer) : Output(-1) { consumer_ = &consumer; }

Output::Output(InMemory) : Output(kMemory) {}

Output::~Output() { std::free(buffer_); }

void Output::grow() noexcept {
    // Taken before realloc, which may move the block. After put8 it can exceed the capacity by up
    // to 7 bytes, which the slack carries over.
    const size_t used = size_t(next_ - buffer_);
    const size_t capacity = 2 * size_t(end_ - buffer_);
    // Out of memory: the output is failed, and what follows is dropped
    // into the room there is.
    void *grown = error_ == 0 ? std::realloc(buffer_, capacity + kSlack) : nullptr;
    if (grown == nullptr) {
        if (error_ == 0) error_ = ENOMEM;
        // A failed realloc leaves the old block valid, so writing restarts at its beginning.
        next_ -= used;
        return;
    }
    buffer_ = static_cast<char *>(grown);
    next_ = buffer_ + used;
    end_ = buffer_ + capacity;
}

void Output::drain() noexcept {
    if (fd_ == kMemory) {
        if (next_ >= end_) grow();
        return;
    }
    const char *p = buffer_;
    size_t left = size_t(next_ - buffer_);
    if (encoder_ != nullptr || consumer_ != nullptr) {
        // The bytes of a character cut by the end of the buffer wait at
        // its start for the rest.
        const size_t taken = encoder_ != nullptr ? encoder_->convert(p, left)
                                                 : consumer_->take(p, left);
        flushed_ += taken;
        // Source and destination may overlap, hence memmove: of 10 bytes with 8 taken, 2 move to
        // the start.
        std::memmove(buffer_, buffer_ + taken, left - taken);
        next_ = buffer_ + (left - taken);
        return;
    }
    flushed_ += left;
    next_ = buffer_;
    // The buffer is already emptied and counted here, so a discarding or failed output still has
    // room and written() keeps advancing.
    if (fd_ < 0 || error_ != 0) return;
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return;
        }
        if (n == 0) {  // a device that takes nothing: treat it as full
            error_ = ENOSPC;
            return;
        }
        p += n;
        left -= size_t(n);
    }
}

void Output::write_slow(const char *data, size_t size) noexcept {
    while (size > 0) {
        if (next_ == end_) drain();
        size_t room = size_t(end_ - next_);
        size_t n = size < room ? size : room;
        std::memcpy(next_, data, n);
        next_ += n;
        data += n;
        size -= n;
    }
}

void Output::dec(int64_t value) noexcept {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars always has room.
    char text[24];
    auto r = std::to_chars(text, text + sizeof text, value);
    write(text, size_t(r.ptr - text));
}

void Output::udec(uint64_t value) noexcept {
    char text[24];
    auto r = std::to_chars(text, text + sizeof text, value);
    write(text, size_t(r.ptr - text));
}

void Output::hex2(unsigned value) noexcept {
    static const char digits[] = "0123456789abcdef";
    put(digits[(value >> 4) & 15]);
    put(digits[value & 15]);
}

void Output::patch(uint64_t at, const char *data, size_t size) noexcept {
    // With flushed_ 100, at 98 and size 4, from is 100: the last 2 bytes go to the buffer's start
    // and size becomes 2 for the file.
    if (at + size > flushed_) {  // the part still in the buffer
        uint64_t from = at > flushed_ ? at : flushed_;
        std::memcpy(buffer_ + (from - flushed_), data + (from - at), size_t(at + size - from));
        size = size_t(from - at);
    }
    if (size == 0 || fd_ < 0 || error_ != 0) return;
    // The file holds the flushed bytes up to its offset: position at lies
    // flushed_ - at bytes before it.
    off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || uint64_t(end) < flushed_) {
        error_ = end < 0 ? errno : ESPIPE;
        return;
    }
    // The descriptor's offset need not have started at 0: at offset 150 with 100 flushed, position
    // 98 is file offset 148. pwrite leaves the offset alone, so later drains continue where they
    // were.
    off_t where = off_t(uint64_t(end) - flushed_ + at);
    while (size > 0) {
        ssize_t n = ::pwrite(fd_, data, size, where);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return;
        }
        if (n == 0) {
            error_ = ENOSPC;
            return;
        }
        data += n;
        where += n;
        size -= size_t(n);
    }
}

bool Output::flush() noexcept {
    if (fd_ != kMemory) drain();
    return error_ == 0;
}

}  // namespace sc
