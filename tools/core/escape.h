// Escaping for the structured outputs: JSON strings and the quoted text of
// trace lines.  Whatever the bytes (document text, file names), the result
// is one line of valid UTF-8 that cannot end a string early: a newline or a
// quote in a document must not break the format.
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
    if (b >= 0xC2 && b <= 0xDF) { len = 2; value = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; value = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; value = b & 0x07; min = 0x10000; }
    else return 0;
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return len;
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
    const char esc[6] = {'\\', 'u', digits[(v >> 12) & 15], digits[(v >> 8) & 15],
                         digits[(v >> 4) & 15], digits[v & 15]};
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
        else
            out.write(s.data(), len);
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
        else if (detail::shown_as_u_escape(cp))
            detail::put_u_escape(cp, out);
        else
            out.write(s.data(), len);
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

// A file name as a message on standard error shows it: as it is when it is
// plain text, else between single quotes with the escapes of a trace
// string, so that a newline or an escape sequence in a name cannot reach
// the terminal raw, and the name can still be told exactly.
inline std::string quoted_file_name(std::string_view name) {
    std::string escaped = trace_escaped(name);
    if (escaped == name) return escaped;
    return "'" + escaped + "'";
}

}  // namespace sc

#endif
