// SPDX-License-Identifier: Apache-2.0
// A buffered writer over a file descriptor.
//
// The renderers write one character at a time; this keeps that to a store
// and a pointer step (put, or put8 for the UTF-8 of a character), and
// hands the system about 256 KiB at a time.  The first failed write is
// remembered (with its errno) and everything after it is dropped, so the
// caller checks once, at flush(), whether the output is whole.
//
// An Output made on an Encoder (--output-encoding) hands what it drains to
// the encoder instead of a file; the encoder writes the converted bytes
// into the Output of the file.  One made on a Consumer hands it what it
// drains in the same way (the Python module builds its str from it).  The
// hot path is the same in every case.
#ifndef SPT_HOST_OUTPUT_H
#define SPT_HOST_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sc {

class Encoder;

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
    static constexpr size_t kSlack = sizeof(ShortText);  // room past the end, for put8

    // Takes the text of an Output as its buffer drains.
    class Consumer {
    public:
        // Returns how many bytes were taken: all but an unfinished UTF-8
        // sequence at the end, which comes again with what follows (and
        // stays in the Output, held(), if nothing follows).
        virtual size_t take(const char *data, size_t size) noexcept = 0;

    protected:
        ~Consumer() = default;
    };

    // fd -1 makes an output that discards everything (and never fails).
    explicit Output(int fd);
    // The text for encoder, which converts it as the buffer drains.
    explicit Output(Encoder &encoder);
    // The text for consumer, handed over as the buffer drains.
    explicit Output(Consumer &consumer);
    // An output kept in memory: the buffer grows (by realloc, which moves
    // large blocks without copying them) instead of being written out, and
    // memory() gives all that was written.  Fails (ENOMEM) only when memory
    // runs out.
    struct InMemory {};
    explicit Output(InMemory);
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
        if (next_ > end_) [[unlikely]]
            drain();
    }

    void dec(int64_t value) noexcept;  // decimal, with a minus sign
    void udec(uint64_t value) noexcept;
    void hex2(unsigned value) noexcept;  // two lower-case hex digits

    // Overwrites size bytes written before, from position at (as written()
    // counts): in the buffer while they are still there, else in the file
    // (pwrite).  An output that cannot write at a position (a pipe) fails
    // with ESPIPE.  For containers that fill in a header after its data.
    void patch(uint64_t at, const char *data, size_t size) noexcept;
    // Marks the output failed with errno value error (for a writer that
    // puts it together elsewhere first), unless it failed already.
    void fail(int error) noexcept {
        if (error_ == 0) error_ = error;
    }
    int fd() const noexcept { return fd_; }

    // Writes out what is buffered; false if any write has failed.
    bool flush() noexcept;
    bool failed() const noexcept { return error_ != 0; }
    int error() const noexcept { return error_; }
    uint64_t written() const noexcept { return flushed_ + uint64_t(next_ - buffer_); }
    // Bytes held back after flush(): an unfinished UTF-8 sequence that an
    // encoder waits to see completed (0 for a file).
    size_t held() const noexcept { return size_t(next_ - buffer_); }
    // An output in memory: everything written so far (for any other, the
    // bytes held()).
    std::string_view memory() const noexcept { return {buffer_, size_t(next_ - buffer_)}; }

private:
    void drain() noexcept;
    void grow() noexcept;
    void write_slow(const char *data, size_t size) noexcept;

    static constexpr int kMemory = -2;  // fd_ of an output in memory
    int fd_;
    Encoder *encoder_ = nullptr;
    Consumer *consumer_ = nullptr;
    int error_ = 0;
    uint64_t flushed_ = 0;
    char *buffer_;
    char *next_;
    char *end_;
};

}  // namespace sc

#endif
