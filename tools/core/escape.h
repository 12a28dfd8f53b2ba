// SPDX-License-Identifier: Apache-2.0
// Escaping for the structured outputs (JSON strings, the quoted text of
// trace lines, HTML character data) and the one rule of plain text.
// Whatever the bytes (document text, file names), the result is one line
// of valid UTF-8 that cannot end a string early: a newline or a quote in a
// document must not break the format.
//
// Sink is anything with put(char) and write(const char *, size_t): Output,
// or StringSink for tests and small strings.
#ifndef SPT_HOST_ESCAPE_H
#define SPT_HOST_ESCAPE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sc {

struct StringSink {
    std::string text;
    void put(char c) { text.push_back(c); }
    void write(const char *data, size_t size) { text.append(data, size); }
};

// Length of the well-formed UTF-8 sequence at the start of s (1 to 4) and
// its code point, or 0 when the first byte starts none.
inline size_t utf8_sequence(std::string_view s, char32_t *cp) noexcept {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    if (n == 0) return 0;
    unsigned char b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    size_t len;
    char32_t value, min;
    // clang-format off
    if (b >= 0xC2 && b <= 0xDF) { len = 2; value = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; value = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; value = b & 0x07; min = 0x10000; }
    else return 0;
    // clang-format on
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return len;
}

// U+FFFD, the replacement character, in UTF-8: what every output writes
// for a byte or character it cannot or must not pass on.
inline constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The control characters that a terminal acts on: C0, DEL and C1.
inline bool is_control(char32_t cp) noexcept {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
}

// Document text as the text output writes it: every control character and
// every byte outside well-formed UTF-8 as U+FFFD, so that no escape or
// control sequence of a code page reaches a terminal.
template <class Sink>
void text_escape(std::string_view s, Sink &out) {
    while (!s.empty()) {
        char32_t cp;
        size_t len = utf8_sequence(s, &cp);
        if (len == 0 || is_control(cp)) out.write(kReplacement, 3);
        else out.write(s.data(), len);
        s.remove_prefix(len == 0 ? 1 : len);
    }
}

// A file name as messages on standard error show it: as it stands when it
// is well-formed UTF-8 without control characters, else in the shell's
// $'...' form ($'a\nb', $'\x1b[31m', $'\xff'), so that no newline or escape
// sequence in a name reaches the terminal raw, and the name can be pasted
// back into a shell.
inline std::string message_name(std::string_view s) {
    bool plain = true;
    for (std::string_view rest = s; !rest.empty() && plain;) {
        char32_t cp;
        size_t len = utf8_sequence(rest, &cp);
        plain = len != 0 && !is_control(cp);
        rest.remove_prefix(len == 0 ? 1 : len);
    }
    if (plain) return std::string(s);
    static const char digits[] = "0123456789abcdef";
    std::string out = "$'";
    while (!s.empty()) {
        char32_t cp;
        size_t len = utf8_sequence(s, &cp);
        if (len != 0 && !is_control(cp)) {
            if (cp == '\'' || cp == '\\') out += '\\';
            out.append(s.data(), len);
            s.remove_prefix(len);
            continue;
        }
        // A control character or a byte outside UTF-8, byte by byte.
        const size_t n = len == 0 ? 1 : len;
        for (size_t i = 0; i < n; ++i) {
            const unsigned b = static_cast<unsigned char>(s[i]);
            if (b == '\n') out += "\\n";
            else if (b == '\t') out += "\\t";
            else if (b == '\r') out += "\\r";
            else {
                const char esc[4] = {'\\', 'x', digits[b >> 4], digits[b & 15]};
                out.append(esc, 4);
            }
        }
        s.remove_prefix(n);
    }
    return out + "'";
}

namespace detail {
// The C1 controls and the two line separators, which both the JSON and the
// trace strings show as \u escapes.
inline bool shown_as_u_escape(char32_t cp) {
    return (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029;
}

// "\uXXXX" for a code point below 0x10000.
template <class Sink>
void put_u_escape(char32_t cp, Sink &out) {
    static const char digits[] = "0123456789abcdef";
    const unsigned v = unsigned(cp);
    const char esc[6] = {
        '\\',          'u', digits[(v >> 12) & 15], digits[(v >> 8) & 15], digits[(v >> 4) & 15],
        digits[v & 15]};
    out.write(esc, 6);
}
}  // namespace detail

// The contents of a JSON string (without the quotes).  Control characters,
// DEL and the line separators U+2028 and U+2029 are written as \u escapes;
// a byte that is not part of well-formed UTF-8 as \ufffd.
template <class Sink>
void json_escape(std::string_view s, Sink &out) {
    while (!s.empty()) {
        char32_t cp;
        size_t len = utf8_sequence(s, &cp);
        if (len == 0) {
            out.write("\\ufffd", 6);
            s.remove_prefix(1);
            continue;
        }
        if (cp == '"') out.write("\\\"", 2);
        else if (cp == '\\') out.write("\\\\", 2);
        else if (cp == '\n') out.write("\\n", 2);
        else if (cp == '\r') out.write("\\r", 2);
        else if (cp == '\t') out.write("\\t", 2);
        else if (cp < 0x20 || cp == 0x7F || detail::shown_as_u_escape(cp))
            detail::put_u_escape(cp, out);
        else out.write(s.data(), len);
        s.remove_prefix(len);
    }
}

// The contents of a quoted trace string: like a C string, with \' for the
// quote that delimits it, \\, \n, \t, and \xNN for every other control byte
// and every byte outside well-formed UTF-8; C1 controls and the line
// separators as \u escapes.
template <class Sink>
void trace_escape(std::string_view s, Sink &out) {
    static const char digits[] = "0123456789abcdef";
    while (!s.empty()) {
        char32_t cp;
        size_t len = utf8_sequence(s, &cp);
        if (len == 0 || cp < 0x20 || cp == 0x7F) {
            unsigned b = static_cast<unsigned char>(s[0]);
            if (b == '\n') out.write("\\n", 2);
            else if (b == '\t') out.write("\\t", 2);
            else {
                char esc[4] = {'\\', 'x', digits[b >> 4], digits[b & 15]};
                out.write(esc, 4);
            }
            s.remove_prefix(1);
            continue;
        }
        if (cp == '\'') out.write("\\'", 2);
        else if (cp == '\\') out.write("\\\\", 2);
        else if (detail::shown_as_u_escape(cp)) detail::put_u_escape(cp, out);
        else out.write(s.data(), len);
        s.remove_prefix(len);
    }
}

// Appends UTF-8 text as HTML character data that is also safe inside a
// quoted attribute value: & < > " ' become character references; a byte
// outside well-formed UTF-8, a control character (C0, DEL, C1) and a
// noncharacter become U+FFFD, so no input can end an element, start one,
// or put a character the HTML parser rejects into the page.
inline void html_escape(std::string_view s, std::string &out) {
    while (!s.empty()) {
        char32_t cp;
        size_t len = utf8_sequence(s, &cp);
        if (len == 0) {
            out.append(kReplacement, 3);
            s.remove_prefix(1);
            continue;
        }
        switch (cp) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\'': out.append("&#39;"); break;
        default:
            if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xFDD0 && cp <= 0xFDEF) ||
                (cp & 0xFFFE) == 0xFFFE)
                out.append(kReplacement, 3);
            else out.append(s.data(), len);
        }
        s.remove_prefix(len);
    }
}

inline std::string json_escaped(std::string_view s) {
    StringSink sink;
    json_escape(s, sink);
    return sink.text;
}

inline std::string trace_escaped(std::string_view s) {
    StringSink sink;
    trace_escape(s, sink);
    return sink.text;
}

}  // namespace sc

#endif
