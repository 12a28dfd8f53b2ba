// SPDX-License-Identifier: Apache-2.0
// Code page 437 and the iconv decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iconv.h>
#include <string>

#include "encoding.h"
#include "escape.h"
#include "test_output.h"

namespace sc {
namespace {

// The published mapping of code page 437 for 0x80 to 0xFF, sixteen bytes
// a row, written out here independently of the table under test.
const char *const kPublished[8] = {
    "ÇüéâäàåçêëèïîìÄÅ", "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ", "áíóúñÑªº¿⌐¬½¼¡«»", "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧", "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀", "αßΓπΣσµτΦΘΩδ∞φε∩", "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
};

std::string glyph(const Encoding &e, int byte) {
    return std::string(e.glyph(uint8_t(byte)).view());
}

TEST(Cp437, HighHalfMatchesThePublishedMappingByteByByte) {
    auto e = Encoding::cp437();
    for (int row = 0; row < 8; ++row) {
        std::string_view rest = kPublished[row];
        for (int col = 0; col < 16; ++col) {
            char32_t cp;
            size_t len = utf8_sequence(rest, &cp);
            ASSERT_GT(len, 0u);
            int byte = 0x80 + row * 16 + col;
            EXPECT_EQ(glyph(*e, byte), std::string(rest.substr(0, len)))
                << "byte 0x" << std::hex << byte;
            rest.remove_prefix(len);
        }
        EXPECT_TRUE(rest.empty()) << "row " << row;
    }
}

TEST(Cp437, AsciiIsItselfAndDelIsTheHouse) {
    auto e = Encoding::cp437();
    for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(glyph(*e, b), std::string(1, char(b))) << b;
    EXPECT_EQ(glyph(*e, 0x7F), "\u2302");
}

// Every byte the filter can send as a character is a printable glyph:
// well-formed UTF-8 of one code point that is no control character.
TEST(Cp437, EveryCharacterByteIsOnePrintableCodePoint) {
    auto e = Encoding::cp437();
    for (int b = 0x20; b <= 0xFF; ++b) {
        std::string g = glyph(*e, b);
        char32_t cp = 0;
        ASSERT_EQ(utf8_sequence(g, &cp), g.size()) << b;
        EXPECT_EQ(cp, kCp437[b]);
        EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << "byte " << b;
    }
}

// Where iconv has the code page, it agrees on the high half.
TEST(Cp437, AgreesWithIconvOnTheHighHalf) {
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == iconv_t(-1)) GTEST_SKIP() << "iconv has no IBM437";
    iconv_close(cd);
    auto e = Encoding::cp437();
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in = char(b);
        char out[8];
        char *src = &in, *dst = out;
        size_t src_left = 1, dst_left = sizeof out;
        iconv_t c = iconv_open("UTF-8", "IBM437");
        ASSERT_NE(iconv(c, &src, &src_left, &dst, &dst_left), size_t(-1));
        iconv_close(c);
        EXPECT_EQ(glyph(*e, b), std::string(out, sizeof out - dst_left)) << b;
    }
}

TEST(Encoding, NamesOfTheBuiltInTableAndUnknownNames) {
    std::string error;
    for (const char *alias : {"CP437", "cp437", "IBM437", "437"})
        EXPECT_EQ(Encoding::open(alias, &error), Encoding::cp437()) << alias;
    EXPECT_EQ(Encoding::open("NO-SUCH-CODE-PAGE", &error), nullptr);
    EXPECT_EQ(error, "unknown encoding");
}

TEST(Encoding, SingleByteCodePageFromIconvBecomesATable) {
    std::string error;
    auto latin1 = Encoding::open("ISO-8859-1", &error);
    ASSERT_NE(latin1, nullptr) << error;
    EXPECT_TRUE(latin1->single_byte());
    EXPECT_EQ(glyph(*latin1, 0xE9), "é");
    auto cp850 = Encoding::open("CP850", &error);
    ASSERT_NE(cp850, nullptr) << error;
    EXPECT_EQ(glyph(*cp850, 0x82), "é");
    EXPECT_EQ(glyph(*cp850, 0x9B), "ø");
}

// A code page with characters of several bytes is decoded as a stream; a
// broken sequence gives U+FFFD and decoding resumes at the next byte.
TEST(Decoder, MultiByteCodePageAsAStream) {
    std::string error;
    auto utf8 = Encoding::open("UTF-8", &error);
    ASSERT_NE(utf8, nullptr);
    EXPECT_FALSE(utf8->single_byte());
    struct Case {
        const char *name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ascii", "ab", "ab"},
        {"two-byte character", "\xC3\xA9", "é"},
        {"three-byte character", "\xE2\x82\xAC!", "€!"},
        {"stray continuation byte", "a\x80z", "a\uFFFDz"},
        {"sequence cut by flush", "\xE2\x82", "\uFFFD\uFFFD"},
    };
    for (const auto &c : cases) {
        TestOutput out;
        Decoder d(utf8);
        EXPECT_TRUE(d.glyph('a').empty());
        for (char ch : c.in) d.put(uint8_t(ch), out.out);
        d.flush(out.out);
        EXPECT_EQ(out.text(), c.out) << c.name;
    }
}

// The text in another encoding: a character whose bytes are cut by the
// end of the output buffer is converted whole, a stateful target ends in
// its initial state, and the first character the target cannot hold fails
// the output with its code point and line, also past a buffer or two.
TEST(Encoder, ConvertsAsTheBufferDrains) {
    std::string error;
    auto latin1 = OutputEncoding::open("ISO-8859-1", &error);
    ASSERT_NE(latin1, nullptr) << error;
    EXPECT_EQ(OutputEncoding::open("NO-SUCH-ENCODING", &error), nullptr);
    EXPECT_EQ(error, "unknown encoding");

    // "x" then "é" (2 bytes) over and over: with the odd start, some "é"
    // straddles every buffer boundary.
    std::string utf8 = "x", expected = "x";
    while (utf8.size() < 3 * Output::kBufferSize) {
        utf8 += "\xC3\xA9\n";
        expected += "\xE9\n";
    }
    {
        TestOutput file;
        Encoder encoder(*latin1, file.out);
        {
            Output text(encoder);
            for (char c : utf8) text.put(c);
            text.flush();
            EXPECT_TRUE(encoder.finish(text.held(), &error)) << error;
        }
        EXPECT_EQ(file.text(), expected);
    }
    {
        TestOutput file;
        Encoder encoder(*latin1, file.out);
        Output text(encoder);
        text.write(utf8);
        text.write("\xE2\x82\xAC");  // U+20AC, not in ISO-8859-1
        text.write("\xC3\xA9\n");
        text.flush();
        EXPECT_FALSE(encoder.finish(text.held(), &error));
        const size_t lines = size_t(std::count(utf8.begin(), utf8.end(), '\n'));
        EXPECT_EQ(error, "U+20AC on line " + std::to_string(lines + 1) +
                             " cannot be written in ISO-8859-1 (ISO-8859-1//TRANSLIT writes an "
                             "approximation or '?')");
        EXPECT_EQ(file.text(), expected) << "what came before the character is written";
    }
    struct Case {
        const char *name;
        const char *encoding;
        std::string in;
        std::string out;
    } cases[] = {
        {"approximation", "ISO-8859-1//TRANSLIT",
         "a\xE2\x80\x9C"
         "b\xE2\x80\x9D",
         "a\"b\""},
        {"no approximation: ?", "ISO-8859-1//TRANSLIT", "\xE2\x82\xA7.", "?."},
        {"left out", "ISO-8859-1//IGNORE",
         "a\xE2\x82\xA7"
         "b",
         "ab"},
        {"UTF-16 with its byte order mark", "UTF-16BE", "\xC3\xA9", std::string("\x00\xE9", 2)},
        {"a stateful target back in its initial state", "ISO-2022-JP", "a\xE3\x81\x82",
         "a\x1B$B$\"\x1B(B"},
    };
    for (const auto &c : cases) {
        auto e = OutputEncoding::open(c.encoding, &error);
        ASSERT_NE(e, nullptr) << c.encoding;
        TestOutput file;
        Encoder encoder(*e, file.out);
        Output text(encoder);
        text.write(c.in);
        text.flush();
        EXPECT_TRUE(encoder.finish(text.held(), &error)) << c.name << ": " << error;
        EXPECT_EQ(file.text(), c.out) << c.name;
    }
}

}  // namespace
}  // namespace sc
