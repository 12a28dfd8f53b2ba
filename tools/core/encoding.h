// SPDX-License-Identifier: Apache-2.0
// Document characters to UTF-8.
//
// The filter passes characters through unchanged: bytes 0x20 to 0xFF of the
// document's code page.  Code page 437, the usual one for documents of the
// format, is built in as a complete table of our own in which every byte
// is a printable glyph (0x7F is the house, U+2302, where iconv's table has
// a control character).  Any other name goes to iconv.  A single-byte code
// page becomes a 256-entry table at open; one that needs several bytes for
// a character is decoded as a stream.
//
// The text output may leave in another encoding (--output-encoding): an
// Encoder takes the UTF-8 that the renderer wrote and converts it with
// iconv as the output buffer drains, so the renderer and its tables stay
// as they are.  A character that the target cannot hold is an error of
// the document, reported with its code point and line; a name with
// iconv's suffix //TRANSLIT asks for an approximation (or "?") instead.
#ifndef SPT_HOST_ENCODING_H
#define SPT_HOST_ENCODING_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"

namespace sc {

// The code points of code page 437, byte by byte (0x00 to 0x1F as their
// screen glyphs, which the filter never sends as characters).
extern const char32_t kCp437[256];

// Writes the UTF-8 form of code point cp to out (room for 4 bytes); returns
// the byte count.  Surrogates and values above U+10FFFF give U+FFFD.
size_t utf8_encode(char32_t cp, char *out) noexcept;

struct Glyph {
    uint8_t size;
    char bytes[11];
    std::string_view view() const noexcept { return {bytes, size}; }
};

// One code page, opened once and shared (read only) by every document.
class Encoding {
public:
    // The built-in code page 437.
    static std::shared_ptr<const Encoding> cp437();
    // By name: "CP437" and its aliases give the built-in table, any other
    // name iconv.  Null with *error set when iconv knows no such name
    // ("unknown encoding") or when it is no code page the documents can be
    // in (kCodePagesAccepted).
    static std::shared_ptr<const Encoding> open(const std::string &name, std::string *error);

    const std::string &name() const noexcept { return name_; }
    // True when every byte stands for a character on its own.
    bool single_byte() const noexcept { return single_byte_; }
    const Glyph &glyph(uint8_t byte) const noexcept { return glyphs_[byte]; }

    Encoding(std::string name, bool single_byte) :
        name_(std::move(name)), single_byte_(single_byte) {}

private:
    friend class Decoder;
    std::string name_;
    bool single_byte_;
    std::array<Glyph, 256> glyphs_{};
};

// The decoding state of one document; one per renderer, never shared
// between threads.
class Decoder {
public:
    explicit Decoder(std::shared_ptr<const Encoding> encoding);
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Appends the UTF-8 text of one document byte.
    void put(uint8_t byte, Output &out) noexcept {
        if (encoding_->single_byte_) {
            const Glyph &g = encoding_->glyphs_[byte];
            out.write(g.bytes, g.size);
        } else {
            put_stream(byte, out);
        }
    }
    // Ends a character sequence (before anything that is not a character):
    // bytes of an unfinished character become U+FFFD.
    void flush(Output &out) noexcept;
    // The same into a string, for a renderer that escapes the text before
    // it writes it (the UTF-8 is appended to text).
    void put(uint8_t byte, std::string &text) noexcept;
    void flush(std::string &text) noexcept;

    // The text of one byte alone; empty for a multi-byte code page.
    std::string_view glyph(uint8_t byte) const noexcept {
        return encoding_->single_byte_ ? encoding_->glyphs_[byte].view() : std::string_view();
    }
    const Encoding &encoding() const noexcept { return *encoding_; }

private:
    template <class Sink>
    void put_stream(uint8_t byte, Sink &out) noexcept;
    template <class Sink>
    void convert_pending(Sink &out, bool final) noexcept;
    template <class Sink>
    void flush_to(Sink &out) noexcept;

    std::shared_ptr<const Encoding> encoding_;
    void *iconv_ = nullptr;  // iconv_t of a multi-byte code page
    char pending_[8];
    size_t pending_size_ = 0;
};

// What --encoding accepts, for the message that refuses a name.
extern const char kCodePagesAccepted[];

// The upper case of an ASCII letter; any other byte as it is (names of
// encodings are ASCII, compared alike in every locale).
constexpr char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
// Two names of encodings, alike but for the case of ASCII letters.
bool same_name(std::string_view a, std::string_view b) noexcept;

// Whether name spells UTF-8 (UTF-8, utf8, ...): the text as written.
bool is_utf8_name(const std::string &name) noexcept;

// The encoding of the text output, when it is not UTF-8.
class OutputEncoding {
public:
    // Null with *error set ("unknown encoding") when iconv cannot convert
    // UTF-8 into name.
    static std::shared_ptr<const OutputEncoding> open(const std::string &name, std::string *error);
    explicit OutputEncoding(std::string name);
    const std::string &name() const noexcept { return name_; }
    // The name carries iconv's suffix //TRANSLIT or //IGNORE: a character
    // that the target cannot hold is approximated, left out (//IGNORE) or,
    // where iconv has nothing for it, written as "?"; the output never
    // fails for it.
    bool lenient() const noexcept { return lenient_; }

private:
    std::string name_;
    bool lenient_;
};

// The conversion of one output, fed by an Output made on it (Output's
// constructor from an Encoder) and writing the converted bytes into to.
// Never shared between threads.
class Encoder {
public:
    Encoder(const OutputEncoding &encoding, Output &to);
    ~Encoder();
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // Converts UTF-8 text; returns how many bytes were taken: all but an
    // unfinished sequence at the end, which comes again with what follows.
    // After the first character that cannot be converted, everything is
    // taken and dropped.
    size_t convert(const char *data, size_t size) noexcept;
    // Ends the output (the target's shift state back to the initial one).
    // False with *error naming the first character that could not be
    // converted and its line ("U+2502 on line 3 cannot be written in ...").
    bool finish(size_t unfinished, std::string *error) noexcept;

private:
    const OutputEncoding &encoding_;
    Output &to_;
    void *iconv_ = nullptr;  // iconv_t
    uint64_t lines_ = 0;     // newlines converted so far
    bool failed_ = false;
    char32_t failed_char_ = 0;
    uint64_t failed_line_ = 0;  // from 1
};

// The names of the encodings that iconv converts both from and into
// UTF-8, sorted, one per entry (--list-encodings): the names of iconv's
// configuration files and its built-in ones, each tried with iconv_open.
std::vector<std::string> encoding_names();

}  // namespace sc

#endif
