// SPDX-License-Identifier: Apache-2.0
// Table cases for the document text reader: a document written as a short
// byte notation, a break-answer policy, and the expected output calls of
// the whole reading, chunk by chunk, as call texts.
//
// Document notation: tokens separated by blanks; two hex digits are one
// byte, text between single quotes is taken as it stands (blanks included).
//   "02 'bold' 0e 0d 0a"
//
// Expected notation: call texts separated by ';'.  Besides the call texts
// of the test host ("CharOut(0x41)", "BreakOut(1,0)") a few shorthands:
//   'abc'           CharOut of each character (no ';' inside)
//   echo'L10,'      CharOutEx(c,6) of each character (a ruler's echo)
//   hidden'abc'     CharOutEx(c,6) of each character (hidden text)
//   @start          the chunk start under the default ruler: its 30 stops,
//                   margins, alignment and ParaSpacingSet(3,240,0,0)
//   @stops          the 30 plain stops 720 to 21600 twips a ruler reports
//   @aligned 0=2e 3=-1
//                   the stop list an aligned tab field reports: fill 0x20,
//                   the listed stops aligned on the given characters (hex,
//                   or a signed decimal), the rest plain, default positions
//   --@12           a chunk ends; the next one starts at position 12
//
// run_case reads the document front to back and compares; it then checks
// that every chunk reads the same again from its save area and that the
// reading does not change when the host delivers 1, 2, 3, 7, 2047 or 2048
// bytes per read.
#ifndef VS_SPT_TESTS_READER_CASES_H
#define VS_SPT_TESTS_READER_CASES_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "test_host.h"

namespace spt_test {

using Texts = std::vector<std::string>;

inline std::string hex_char(int c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%02x", c);
    return buffer;
}

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// "02 'A b' 0e" -> {0x02, 'A', ' ', 'b', 0x0e}
inline Bytes doc(std::string_view notation) {
    Bytes out;
    size_t i = 0;
    while (i < notation.size()) {
        char c = notation[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            size_t end = notation.find('\'', i + 1);
            if (end == std::string_view::npos) std::abort();  // a broken table
            out.insert(out.end(), notation.begin() + ptrdiff_t(i + 1),
                       notation.begin() + ptrdiff_t(end));
            i = end + 1;
        } else {
            out.push_back(uint8_t(std::stoul(std::string(notation.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

inline std::string stop_text(int type, int character, int fill, long position) {
    return "TabStop(type=" + std::to_string(type) + ",char=" + std::to_string(character) +
           ",fill=" + std::to_string(fill) + ",pos=" + std::to_string(position) + ")";
}

// The stop list of an aligned field: marks[j] is the character of stop j,
// or absent for a plain stop.
inline void aligned_list(Texts &out, std::string_view marks) {
    int chars[30];
    bool marked[30] = {};
    size_t i = 0;
    while (i < marks.size()) {
        size_t end = marks.find(' ', i);
        if (end == std::string_view::npos) end = marks.size();
        std::string item(marks.substr(i, end - i));
        i = end + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        int stop = std::stoi(item.substr(0, eq));
        std::string value = item.substr(eq + 1);
        marked[stop] = true;
        chars[stop] = value[0] == '-' ? std::stoi(value) : int(std::stoul(value, nullptr, 16));
    }
    out.push_back("TabStopsBegin()");
    for (int j = 0; j < 30; ++j)
        out.push_back(stop_text(marked[j] ? 4 : 1, marked[j] ? chars[j] : 0, 0x20, 720L * (j + 1)));
    out.push_back("TabStopsEnd()");
}

inline void plain_stops(Texts &out) {
    out.push_back("TabStopsBegin()");
    for (int j = 0; j < 30; ++j) out.push_back(stop_text(1, 0, 0, 720L * (j + 1)));
    out.push_back("TabStopsEnd()");
}

inline Texts expand(std::string_view expected) {
    Texts out;
    size_t i = 0;
    while (i <= expected.size()) {
        size_t end = expected.find(';', i);
        if (end == std::string_view::npos) end = expected.size();
        std::string_view item = trim(expected.substr(i, end - i));
        i = end + 1;
        if (item.empty()) continue;
        auto quoted = [&](std::string_view prefix, const char *call, const char *type) {
            if (item.substr(0, prefix.size()) != prefix || item.back() != '\'') return false;
            for (unsigned char c : item.substr(prefix.size(), item.size() - prefix.size() - 1))
                out.push_back(std::string(call) + "(" + hex_char(c) + type + ")");
            return true;
        };
        if (quoted("'", "CharOut", "") || quoted("echo'", "CharOutEx", ",6") ||
            quoted("hidden'", "CharOutEx", ",6"))
            continue;
        if (item == "@start") {
            plain_stops(out);
            out.push_back("ParaMarginsSet(0,9360)");
            out.push_back("ParaAlignSet(1)");
            out.push_back("ParaSpacingSet(3,240,0,0)");
        } else if (item == "@stops") {
            plain_stops(out);
        } else if (item.substr(0, 8) == "@aligned") {
            aligned_list(out, item.substr(8));
        } else {
            out.push_back(std::string(item));
        }
    }
    return out;
}

// The whole reading as one list: the chunks' calls, "--@pos" between them.
inline Texts reading(const std::vector<Chunk> &chunks) {
    Texts out;
    for (size_t k = 0; k < chunks.size(); ++k) {
        if (k) out.push_back("--@" + std::to_string(chunks[k].pos()));
        for (const Call &call : chunks[k].calls) out.push_back(call.text());
    }
    return out;
}

// Where two readings part, with a few calls around it.
inline std::string difference(const Texts &want, const Texts &got) {
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    std::string out = "calls differ from call " + std::to_string(i) + " (" +
                      std::to_string(want.size()) + " expected, " + std::to_string(got.size()) +
                      " made):";
    for (size_t j = i >= 4 ? i - 4 : 0; j < i + 4 && (j < want.size() || j < got.size()); ++j) {
        std::string w = j < want.size() ? want[j] : "-";
        out += "\n  " + std::string(j == i ? "> " : "  ") + w +
               std::string(w.size() < 40 ? 40 - w.size() : 1, ' ') +
               (j < got.size() ? got[j] : "-");
    }
    return out;
}

// EXPECT_EQ for call lists, printing where they part.
#define EXPECT_CALLS(want, got)                                            \
    do {                                                                   \
        const ::spt_test::Texts want_ = (want), got_ = (got);              \
        EXPECT_TRUE(want_ == got_) << ::spt_test::difference(want_, got_); \
    } while (0)

inline VwWord always_stop(VwWord, size_t) { return 1; }

struct Case {
    std::string name;
    std::string bytes;  // document notation
    Recorder::BreakPolicy answer;
    std::string expected;  // expected notation
};

inline std::vector<Chunk> read_document(const Bytes &contents, const Recorder::BreakPolicy &answer,
                                        std::vector<size_t> readSizes = {}) {
    Document d(contents);
    d.file.readSizes = std::move(readSizes);
    d.out.breakPolicy = answer;
    d.open();
    std::vector<Chunk> chunks = d.read_all(contents.size() + 8);
    for (const Chunk &chunk : chunks) EXPECT_EQ(chunk.result, 0);
    // Every chunk reads the same again from its save area.
    expect_rereads_match(d, chunks);
    return chunks;
}

inline void run_case(const Case &c) {
    SCOPED_TRACE(c.name);
    const Bytes contents = doc(c.bytes);
    const Texts got = reading(read_document(contents, c.answer));
    EXPECT_CALLS(expand(c.expected), got);
    // Buffer boundaries anywhere change nothing.
    for (size_t piece : {1, 2, 3, 7, 2047, 2048}) {
        SCOPED_TRACE(testing::Message() << piece << " bytes per read");
        EXPECT_CALLS(got, reading(read_document(contents, c.answer, {piece})));
    }
}

}  // namespace spt_test

#endif
