#include "output.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace sc {

Output::Output(int fd) : fd_(fd) {
    buffer_ = static_cast<char *>(std::malloc(kBufferSize + kSlack));
    if (buffer_ == nullptr) throw std::bad_alloc();
    next_ = buffer_;
    end_ = buffer_ + kBufferSize;
}

Output::Output(std::string &text) : Output(-1) { text_ = &text; }

Output::~Output() { std::free(buffer_); }

void Output::drain() noexcept {
    const char *p = buffer_;
    size_t left = size_t(next_ - buffer_);
    flushed_ += left;
    next_ = buffer_;
    if (text_ != nullptr) {
        text_->append(p, left);
        return;
    }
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

bool Output::flush() noexcept {
    drain();
    return error_ == 0;
}

}  // namespace sc
