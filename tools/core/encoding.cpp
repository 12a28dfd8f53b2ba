// SPDX-License-Identifier: Apache-2.0
#include "encoding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>

#include "escape.h"

namespace sc {

// Code page 437 as the screen showed it: the control range as its glyphs,
// 0x7F as the house, 0x80 to 0xFF accented letters, box drawing, Greek and
// mathematical signs, 0xFF the no-break space.
// clang-format off
const char32_t kCp437[256] = {
    // 0x00
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 0x10
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20 to 0x7E: ASCII
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
    0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
    0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
    0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x2302,
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

size_t utf8_encode(char32_t cp, char *out) noexcept {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

const char kCodePagesAccepted[] =
    "whose codes are single bytes; accepted: the code pages of one byte a character (CP437, "
    "CP850, CP1252, ISO-8859-1, KOI8-R, ...) and those that keep ASCII and write no character "
    "with a byte below 0x20 (UTF-8, EUC-JP, Shift_JIS, GB18030, Big5)";

bool same_name(std::string_view a, std::string_view b) noexcept {
    // Names are ASCII: compared without the locale's case rules.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

namespace {

Glyph glyph_of(char32_t cp) {
    Glyph g{};
    g.size = uint8_t(utf8_encode(cp, g.bytes));
    return g;
}

bool is_cp437_name(const std::string &name) {
    for (const char *alias : {"CP437", "IBM437", "437", "CP-437", "IBM-437", "CSPC8CODEPAGE437"})
        if (same_name(name, alias)) return true;
    return false;
}

// iconv passes some sequences through that are not Unicode (glibc's UTF-8
// reader takes code points up to 0x7FFFFFFF), so its output is checked,
// sequence by sequence, before it leaves the program.
bool valid_utf8(std::string_view s) {
    char32_t cp;
    while (!s.empty()) {
        const size_t n = utf8_sequence(s, &cp);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

// Writes iconv's output, each ill-formed sequence as U+FFFD.
template <class Sink>
void write_checked(Sink &out, const char *data, size_t size) {
    std::string_view rest(data, size);
    size_t good = 0;  // well-formed bytes not yet written
    char32_t cp;
    while (good < rest.size()) {
        const size_t n = utf8_sequence(rest.substr(good), &cp);
        if (n != 0) {
            good += n;
            continue;
        }
        out.write(rest.data(), good);
        out.write(kReplacement, 3);
        size_t skip = 1;  // the bad byte and the continuation bytes after it
        while (good + skip < rest.size() && (rest[good + skip] & 0xC0) == 0x80) ++skip;
        rest.remove_prefix(good + skip);
        good = 0;
    }
    out.write(rest.data(), rest.size());
}

// Converts the bytes [in, in + size) on a freshly reset descriptor.
// Returns 0, EILSEQ or EINVAL; the output goes to out (at most 11 bytes).
int convert_alone(iconv_t cd, const char *in, size_t size, Glyph *out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *src = const_cast<char *>(in);
    size_t src_left = size;
    char *dst = out->bytes;
    size_t dst_left = sizeof out->bytes;
    int result = 0;
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == size_t(-1))
        result = errno == E2BIG ? EINVAL : errno;
    else if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == size_t(-1)) result = EINVAL;
    out->size = uint8_t(sizeof out->bytes - dst_left);
    return result;
}

// Whether the multi-byte code page name (cd converts it into UTF-8) reads
// ASCII text as itself and writes no character with a byte below 0x20:
// characters of the alphabets the code pages of several bytes are made
// for, each alone, from UTF-8 into it.
bool keeps_codes_apart(iconv_t cd, const std::string &name) {
    static const char kAscii[] = "\r\nAZaz09 .,;:!?()<>=/@_";
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *src = const_cast<char *>(kAscii);
    size_t left = sizeof kAscii - 1;
    char buffer[256];
    char *dst = buffer;
    size_t room = sizeof buffer;
    if (iconv(cd, &src, &left, &dst, &room) == size_t(-1) ||
        std::string_view(buffer, sizeof buffer - room) !=
            std::string_view(kAscii, sizeof kAscii - 1))
        return false;
    iconv_t back = iconv_open(name.c_str(), "UTF-8");
    if (back == iconv_t(-1)) return true;  // read only: nothing to tell
    bool apart = true;
    for (const char *ch : {"\u00FC", "\u00E9", "\u20AC", "\u0416", "\u03A9", "\u05D0", "\u0627",
                           "\u3042", "\u30A2", "\u4E2D", "\uAC00", "\uFF21"}) {
        iconv(back, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(ch);
        size_t in_left = std::strlen(ch);
        char *to = buffer;
        size_t to_room = sizeof buffer;
        if (iconv(back, &in, &in_left, &to, &to_room) == size_t(-1)) continue;  // not in it
        iconv(back, nullptr, nullptr, &to, &to_room);
        for (char *p = buffer; p < to; ++p)
            if (uint8_t(*p) < 0x20) apart = false;
    }
    iconv_close(back);
    return apart;
}

}  // namespace

std::shared_ptr<const Encoding> Encoding::cp437() {
    static const std::shared_ptr<const Encoding> table = [] {
        auto e = std::make_shared<Encoding>("CP437", true);
        for (int b = 0; b < 256; ++b) e->glyphs_[size_t(b)] = glyph_of(kCp437[b]);
        return std::shared_ptr<const Encoding>(std::move(e));
    }();
    return table;
}

std::shared_ptr<const Encoding> Encoding::open(const std::string &name, std::string *error) {
    if (is_cp437_name(name)) return cp437();
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == iconv_t(-1)) {
        *error = "unknown encoding";
        return nullptr;
    }
    // Single-byte when every byte converts alone without asking for more.
    // Bytes the code page leaves undefined stand for U+FFFD.
    auto e = std::make_shared<Encoding>(name, true);
    for (int b = 0; b < 256 && e->single_byte_; ++b) {
        char in = char(b);
        Glyph g{};
        int r = convert_alone(cd, &in, 1, &g);
        if (r == 0 && !valid_utf8({g.bytes, g.size})) r = EILSEQ;
        if (r == EILSEQ) g = glyph_of(0xFFFD);
        else if (r != 0 || g.size == 0) e->single_byte_ = false;
        e->glyphs_[size_t(b)] = g;
    }
    // The format's codes are the bytes below 0x20, and the filter passes on
    // every other byte as a character: a code page whose characters take
    // several bytes can be read only when its text of ASCII is ASCII and
    // none of its characters takes one of those bytes (UTF-8, EUC-JP,
    // Shift_JIS, GB18030, Big5).  Not so UTF-16 and UTF-32, whose
    // characters hold zero bytes, nor the code pages that switch with
    // escape sequences or shift codes (ISO-2022-JP, ISO-2022-KR).
    if (!e->single_byte_ && !keeps_codes_apart(cd, name)) {
        iconv_close(cd);
        *error = std::string("not a code page of these documents, ") + kCodePagesAccepted;
        return nullptr;
    }
    iconv_close(cd);
    return e;
}

Decoder::Decoder(std::shared_ptr<const Encoding> encoding) : encoding_(std::move(encoding)) {
    if (!encoding_->single_byte_) {
        iconv_t cd = iconv_open("UTF-8", encoding_->name_.c_str());
        // The name was opened once already; should it fail now (no
        // memory), every byte decodes as U+FFFD.
        if (cd != iconv_t(-1)) iconv_ = cd;
    }
}

Decoder::~Decoder() {
    if (iconv_ != nullptr) iconv_close(iconv_t(iconv_));
}

namespace {
// A string as the sink of the decoder.
struct Append {
    std::string &text;
    void write(const char *data, size_t size) { text.append(data, size); }
};
}  // namespace

template <class Sink>
void Decoder::put_stream(uint8_t byte, Sink &out) noexcept {
    if (iconv_ == nullptr) {
        out.write(kReplacement, 3);
        return;
    }
    pending_[pending_size_++] = char(byte);
    convert_pending(out, false);
}

// Converts what is pending.  A sequence the code page rejects gives U+FFFD
// for its first byte and conversion resumes at the next; an unfinished one
// waits for more bytes unless this is the final call or it has grown to
// the size of the pending buffer.
template <class Sink>
void Decoder::convert_pending(Sink &out, bool final) noexcept {
    iconv_t cd = iconv_t(iconv_);
    while (pending_size_ > 0) {
        char buffer[64];
        char *src = pending_;
        size_t src_left = pending_size_;
        char *dst = buffer;
        size_t dst_left = sizeof buffer;
        size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        int err = r == size_t(-1) ? errno : 0;
        write_checked(out, buffer, sizeof buffer - dst_left);
        std::memmove(pending_, src, src_left);
        pending_size_ = src_left;
        if (err == 0 || err == E2BIG) continue;
        if (err == EINVAL && !final && pending_size_ < sizeof pending_) return;
        // EILSEQ, or an unfinished sequence that cannot be finished.
        out.write(kReplacement, 3);
        std::memmove(pending_, pending_ + 1, pending_size_ - 1);
        --pending_size_;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

template <class Sink>
void Decoder::flush_to(Sink &out) noexcept {
    if (iconv_ == nullptr || pending_size_ == 0) return;
    convert_pending(out, true);
    iconv(iconv_t(iconv_), nullptr, nullptr, nullptr, nullptr);
}

void Decoder::flush(Output &out) noexcept { flush_to(out); }

void Decoder::put(uint8_t byte, std::string &text) noexcept {
    if (encoding_->single_byte_) {
        text.append(encoding_->glyphs_[byte].view());
        return;
    }
    Append sink{text};
    put_stream(byte, sink);
}

void Decoder::flush(std::string &text) noexcept {
    Append sink{text};
    flush_to(sink);
}

// For the inline put() of the header.
template void Decoder::put_stream<Output>(uint8_t, Output &) noexcept;

bool is_utf8_name(const std::string &name) noexcept {
    return same_name(name, "UTF-8") || same_name(name, "UTF8");
}

std::shared_ptr<const OutputEncoding> OutputEncoding::open(const std::string &name,
                                                           std::string *error) {
    iconv_t cd = iconv_open(name.c_str(), "UTF-8");
    if (cd == iconv_t(-1)) {
        *error = "unknown encoding";
        return nullptr;
    }
    iconv_close(cd);
    return std::make_shared<const OutputEncoding>(name);
}

OutputEncoding::OutputEncoding(std::string name) : name_(std::move(name)) {
    std::string upper = name_;
    for (char &c : upper) c = ascii_upper(c);
    lenient_ = upper.find("//TRANSLIT") != std::string::npos ||
               upper.find("//IGNORE") != std::string::npos;
}

Encoder::Encoder(const OutputEncoding &encoding, Output &to) : encoding_(encoding), to_(to) {
    iconv_t cd = iconv_open(encoding.name().c_str(), "UTF-8");
    if (cd != iconv_t(-1)) iconv_ = cd;
}

Encoder::~Encoder() {
    if (iconv_ != nullptr) iconv_close(iconv_t(iconv_));
}

size_t Encoder::convert(const char *data, size_t size) noexcept {
    if (failed_ || iconv_ == nullptr) return size;
    iconv_t cd = iconv_t(iconv_);
    char *src = const_cast<char *>(data);
    size_t left = size;
    char buffer[4096];
    char *dst = buffer;
    size_t room = sizeof buffer;
    int err;
    for (;;) {
        err = iconv(cd, &src, &left, &dst, &room) == size_t(-1) ? errno : 0;
        if (err == E2BIG || room < 16) {
            to_.write(buffer, sizeof buffer - room);
            dst = buffer;
            room = sizeof buffer;
            if (err == E2BIG) continue;
        }
        // EILSEQ: the text is well-formed UTF-8, so the target has no such
        // character.  With //IGNORE iconv has left such characters out and
        // gone on to the end.
        if (err != EILSEQ || left == 0) break;
        char32_t cp;
        size_t n = utf8_sequence({src, left}, &cp);
        if (n == 0) cp = 0xFFFD;
        if (!encoding_.lenient()) {
            failed_ = true;
            failed_char_ = cp;
            failed_line_ = lines_ + size_t(std::count(data, const_cast<const char *>(src), '\n')) +
                           1;
            to_.write(buffer, sizeof buffer - room);
            return size;
        }
        // Asked not to fail, and iconv has nothing for it: "?".
        src += n == 0 ? 1 : n;
        left -= n == 0 ? 1 : n;
        char question = '?';
        char *q = &question;
        size_t q_left = 1;
        iconv(cd, &q, &q_left, &dst, &room);
    }
    to_.write(buffer, sizeof buffer - room);
    const size_t taken = size_t(src - data);
    lines_ += size_t(std::count(data, data + taken, '\n'));
    return err == EINVAL ? taken : size;  // EINVAL: an unfinished sequence
}

bool Encoder::finish(size_t unfinished, std::string *error) noexcept {
    if (iconv_ == nullptr) {
        *error = "cannot convert into " + encoding_.name() + ": " + std::strerror(ENOMEM);
        return false;
    }
    if (!failed_ && unfinished > 0) {
        failed_ = true;
        failed_char_ = 0xFFFD;
        failed_line_ = lines_ + 1;
    }
    if (failed_) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", unsigned(failed_char_));
        *error = std::string(code) + " on line " + std::to_string(failed_line_) +
                 " cannot be written in " + encoding_.name() + " (" + encoding_.name() +
                 "//TRANSLIT writes an approximation or '?')";
        return false;
    }
    char buffer[64];
    char *dst = buffer;
    size_t room = sizeof buffer;
    iconv(iconv_t(iconv_), nullptr, nullptr, &dst, &room);
    to_.write(buffer, sizeof buffer - room);
    return true;
}

}  // namespace sc
