// SPDX-License-Identifier: Apache-2.0
// Escaping of JSON strings and trace strings (whatever the bytes, one line
// of valid UTF-8 that cannot end the string early), of plain text (no
// control character) and of file names in messages.
#include <gtest/gtest.h>

#include <string>

#include "escape.h"

namespace sc {
namespace {

struct Case {
    const char *name;
    // A std::string, not a char pointer, because the input may hold a NUL: "other control bytes"
    // passes the length 3 so that its last byte counts. The expected fields can be plain pointers,
    // as each escaped form spells a NUL out.
    std::string in;
    const char *json;
    const char *trace;
    const char *text;     // text_escape
    const char *message;  // message_name
};

// A malformed sequence is replaced byte by byte, not as a unit: the cut "\xE2\x82" gives two
// replacement characters, the three-byte surrogate three. A message name stays bare until it holds
// a control or malformed byte; then the whole name goes into $'...', where a quote and a backslash
// are escaped as well.
const Case kCases[] = {
    {"plain", "abc", "abc", "abc", "abc", "abc"},
    {"double quote", "a\"b", "a\\\"b", "a\"b", "a\"b", "a\"b"},
    {"single quote", "a'b", "a'b", "a\\'b", "a'b", "a'b"},
    {"backslash", "a\\b", "a\\\\b", "a\\\\b", "a\\b", "a\\b"},
    {"newline and carriage return", "a\nb\rc", "a\\nb\\rc", "a\\nb\\x0dc", "a\uFFFDb\uFFFDc",
     "$'a\\nb\\rc'"},
    {"tab", "\t", "\\t", "\\t", "\uFFFD", "$'\\t'"},
    {"other control bytes", std::string("\x01\x1f\x00", 3), "\\u0001\\u001f\\u0000",
     "\\x01\\x1f\\x00", "\uFFFD\uFFFD\uFFFD", "$'\\x01\\x1f\\x00'"},
    {"DEL", "\x7f", "\\u007f", "\\x7f", "\uFFFD", "$'\\x7f'"},
    {"C1 control in UTF-8", "\xC2\x85", "\\u0085", "\\u0085", "\uFFFD", "$'\\xc2\\x85'"},
    {"line separators", "\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029", "\\u2028\\u2029",
     "\xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xA8\xE2\x80\xA9"},
    {"well-formed multi-byte kept", "é€😀", "é€😀", "é€😀", "é€😀", "é€😀"},
    {"stray continuation byte", "a\x80z", "a\\ufffdz", "a\\x80z", "a\uFFFDz", "$'a\\x80z'"},
    {"overlong encoding", "\xC0\xAF", "\\ufffd\\ufffd", "\\xc0\\xaf", "\uFFFD\uFFFD",
     "$'\\xc0\\xaf'"},
    {"cut sequence at the end", "\xE2\x82", "\\ufffd\\ufffd", "\\xe2\\x82", "\uFFFD\uFFFD",
     "$'\\xe2\\x82'"},
    {"escape sequence", "\x1b[31mred", "\\u001b[31mred", "\\x1b[31mred", "\uFFFD[31mred",
     "$'\\x1b[31mred'"},
    {"quote and backslash beside a control", "it's\\\n", "it's\\\\\\n", "it\\'s\\\\\\n",
     "it's\\\uFFFD", "$'it\\'s\\\\\\n'"},
    {"surrogate", "\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd", "\\xed\\xa0\\x80", "\uFFFD\uFFFD\uFFFD",
     "$'\\xed\\xa0\\x80'"},
};

TEST(Escape, JsonStrings) {
    for (const auto &c : kCases) EXPECT_EQ(json_escaped(c.in), c.json) << c.name;
}

TEST(Escape, TraceStrings) {
    for (const auto &c : kCases) EXPECT_EQ(trace_escaped(c.in), c.trace) << c.name;
}

TEST(Escape, PlainText) {
    for (const auto &c : kCases) {
        // A sink for each case, so that its text holds this case's output alone.
        StringSink sink;
        text_escape(c.in, sink);
        EXPECT_EQ(sink.text, c.text) << c.name;
    }
}

TEST(Escape, FileNamesInMessages) {
    for (const auto &c : kCases) EXPECT_EQ(message_name(c.in), c.message) << c.name;
}

// Every result is free of raw control bytes and of the delimiting quote,
// whatever byte pair goes in (a message name of raw control bytes).
TEST(Escape, NoByteSequenceBreaksTheFormat) {
    // The counters are int, since an 8-bit one would never reach 256. The first byte takes every
    // value, the second 0, 7, 14 up to 252: 256 * 37 = 9472 pairs.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; b += 7) {
            // Braces make a string of exactly these two bytes, NUL included; parentheses would
            // mean a count and a fill character.
            std::string in{char(a), char(b)};
            std::string j = json_escaped(in), t = trace_escaped(in);
            for (size_t i = 0; i < j.size(); ++i) {
                // Where char is signed, a byte from 0x80 up would compare as negative without the
                // cast.
                ASSERT_GE(static_cast<unsigned char>(j[i]), 0x20) << a << " " << b;
                if (j[i] == '"') ASSERT_TRUE(i > 0 && j[i - 1] == '\\');
            }
            for (unsigned char ch : t) ASSERT_GE(ch, 0x20) << a << " " << b;
            for (unsigned char ch : message_name(in))
                ASSERT_TRUE(ch >= 0x20 && ch != 0x7F) << a << " " << b;
            char32_t cp;
            // A length of 0 means malformed UTF-8; the assertion then leaves the test, as removing
            // nothing would loop forever.
            for (std::string_view s = j; !s.empty();) {
                size_t len = utf8_sequence(s, &cp);
                ASSERT_GT(len, 0u) << "invalid UTF-8 from " << a << " " << b;
                s.remove_prefix(len);
            }
        }
}

}  // namespace
}  // namespace sc
