// A buffered writer over a file descriptor.
//
// The renderers write one character at a time; this keeps that to a store
// and a pointer step (put, or put8 for the UTF-8 of a character), and
// hands the system about 256 KiB at a time.  The first
// failed write is remembered (with its errno) and everything after it is
// dropped, so the caller checks once, at flush(), whether the output is
// whole.
#ifndef SPT_HOST_OUTPUT_H
#define SPT_HOST_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sc {

// Up to 7 bytes of text and their count, as one 8-byte block for
// Output::put8 (the UTF-8 of one document byte).
struct alignas(8) ShortText {
    char bytes[7];
    uint8_t size;
};
static_assert(sizeof(ShortText) == 8, "one 8-byte block");

class Output {
public:
    static constexpr size_t kBufferSize = 256 * 1024;
    static constexpr size_t kSlack = sizeof(ShortText);   // room past the end, for put8

    // fd -1 makes an output that discards everything (and never fails).
    explicit Output(int fd);
    // An output that appends to text (a page served from memory).
    explicit Output(std::string &text);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void put(char c) noexcept {
        if (next_ == end_) drain();
        *next_++ = c;
    }
    void write(const char *data, size_t size) noexcept {
        if (size_t(end_ - next_) >= size) {
            std::memcpy(next_, data, size);
            next_ += size;
        } else {
            write_slow(data, size);
        }
    }
    void write(std::string_view text) noexcept { write(text.data(), text.size()); }
    // Writes text.size bytes of text with one 8-byte store and one bounds
    // check after it: the buffer has room for 8 bytes past its end, so the
    // store always fits, and the bytes stored past text.size are
    // overwritten by what follows.
    void put8(const ShortText &text) noexcept {
        char *at = next_;
        std::memcpy(at, &text, sizeof text);
        next_ = at + text.size;
        if (next_ > end_) [[unlikely]] drain();
    }

    void dec(int64_t value) noexcept;       // decimal, with a minus sign
    void udec(uint64_t value) noexcept;
    void hex2(unsigned value) noexcept;     // two lower-case hex digits

    // Writes out what is buffered; false if any write has failed.
    bool flush() noexcept;
    bool failed() const noexcept { return error_ != 0; }
    int error() const noexcept { return error_; }
    uint64_t written() const noexcept { return flushed_ + uint64_t(next_ - buffer_); }

private:
    void drain() noexcept;
    void write_slow(const char *data, size_t size) noexcept;

    int fd_;
    std::string *text_ = nullptr;
    int error_ = 0;
    uint64_t flushed_ = 0;
    char *buffer_;
    char *next_;
    char *end_;
};

}  // namespace sc

#endif
