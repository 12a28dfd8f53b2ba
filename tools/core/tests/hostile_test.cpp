// SPDX-License-Identifier: Apache-2.0
// Hostile documents: the work of a conversion grows with the document, not
// faster.  Work is counted, not timed: the bytes the input handed to the
// filter (re-readings included) and the output calls the renderer got.
// Each document is made at a size N and at 4N; four times the document
// must cost less than five times the work.  A host that re-read a long
// ruler record at every short paragraph would cost sixteen times as much.
//
// bench/hostile.py builds the same families at megabytes and times them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "host.h"
#include "test_document.h"

namespace sc {
namespace {

// Counts every output call.
class CountingRenderer final : public Renderer {
public:
    uint64_t calls = 0;
    void char_out(VwWord) noexcept override { ++calls; }
    void char_out_ex(VwWord, VwWord) noexcept override { ++calls; }
    void special_char_out(VwWord, VwWord) noexcept override { ++calls; }
    void char_attr_set(VwWord, VwWord) noexcept override { ++calls; }
    void para_align_set(VwWord) noexcept override { ++calls; }
    void para_indents_set(VwWord, VwWord, VwWord) noexcept override { ++calls; }
    void tab_stops_begin() noexcept override { ++calls; }
    void tab_stops_end() noexcept override { ++calls; }
    void tab_stop_add(const TabStopRec &) noexcept override { ++calls; }
    void para_margins_set(VwWord, VwWord) noexcept override { ++calls; }
    void break_out(VwWord, VwWord, const BreakInfo &) noexcept override { ++calls; }
    void section_type_set(VwWord) noexcept override { ++calls; }
    void para_spacing_set(VwWord, VwWord, VwWord, VwWord) noexcept override { ++calls; }
};

// unit repeated to exactly size bytes.
std::string fill(std::string_view unit, size_t size) {
    std::string s;
    s.reserve(size + unit.size());
    while (s.size() < size) s += unit;
    s.resize(size);
    return s;
}

const std::string kFarText = fill("far text ", 1024);

struct Family {
    const char *name;
    std::string (*make)(size_t size);
};

const Family kFamilies[] = {
    // One ruler record of half the document, then short paragraphs: each
    // chunk start reads the ruler in force again.
    {"huge ruler",
     [](size_t n) {
         std::string ruler = "\x0bL5,R60,I3,T8 16 24,Spacing 2\r," + fill("x", n / 2) + "\r\n";
         return ruler + fill("ab\r\n", n - ruler.size());
     }},
    // Short paragraphs, then a ruler record that the end cuts off.
    {"huge ruler cut off",
     [](size_t n) {
         std::string text = fill("ab\r\n", n / 2);
         return text + "\x0bL5,R60," + fill("x", n - text.size() - 8);
     }},
    {"short ruler at the start",
     [](size_t n) { return "\x0bL5,R60\r\n" + fill("a short paragraph\r\n", n - 9); }},
    {"a ruler before every paragraph",
     [](size_t n) { return fill("\x0bL5,R60,I3,T8 16 24,Spacing 2\r\nshort paragraph\r\n", n); }},
    {"nothing but rulers", [](size_t n) { return fill("\x0b\n", n); }},
    // Every look-ahead of an aligned field runs 1 KiB to the next field.
    {"fields far apart", [](size_t n) { return fill("\x06" + kFarText + "\r\n", n); }},
    {"fields with their tab far away",
     [](size_t n) { return fill("\x06" + kFarText + "\t.\r\n", n); }},
    {"one field, then the whole document", [](size_t n) { return "\x06" + fill("ab\r\n", n - 1); }},
    // The alignment character is itself 0x06: the look-ahead goes on.
    {"fields whose character opens a field",
     [](size_t n) { return fill("\x06\t\x06" + kFarText + "\r\n", n); }},
    {"31 fields in every paragraph",
     [](size_t n) { return fill(fill("\x06\t.", 93) + "\r\n", n); }},
    {"attributes left open in every paragraph",
     [](size_t n) {
         return fill(
             "\x02\x15\x17\x18\x13\x05"
             "ab\x0fhidden\r\nmore\x0e\r\n",
             n);
     }},
    {"nothing but paragraph ends", [](size_t n) { return fill("\r", n); }},
};

struct Work {
    uint64_t bytes = 0;  // delivered by the input to the filter
    uint64_t calls = 0;  // output calls
};

// The conversion of the document, and the reading of every chunk again
// from the index, last first.
void measure(const std::string &bytes, Work *conversion, Work *rereading) {
    OpenDocument opened(bytes);
    ASSERT_TRUE(opened.open()) << opened.error;
    Session &session = opened.session;
    const Input &input = opened.input;
    std::string &error = opened.error;
    std::vector<ChunkEntry> index;
    CountingRenderer counted;
    const uint64_t before = input.bytes_delivered();
    ASSERT_TRUE(session.read_document(
        &counted,
        [&](const ChunkEntry &e, uint32_t) {
            index.push_back(e);
            return true;
        },
        &error))
        << error;
    conversion->bytes = input.bytes_delivered() - before;
    conversion->calls = counted.calls;

    CountingRenderer again;
    const uint64_t start = input.bytes_delivered();
    for (size_t i = index.size(); i-- > 0;)
        ASSERT_TRUE(session.read_chunk(index[i], uint32_t(i), again, &error)) << error;
    rereading->bytes = input.bytes_delivered() - start;
    rereading->calls = again.calls;
}

TEST(HostileDocuments, FourTimesTheDocumentIsLessThanFiveTimesTheWork) {
    const size_t n = 16 * 1024;
    for (const Family &family : kFamilies) {
        SCOPED_TRACE(family.name);
        const std::string small = family.make(n), large = family.make(4 * n);
        ASSERT_EQ(small.size(), n);
        ASSERT_EQ(large.size(), 4 * n);
        Work convert_small, convert_large, reread_small, reread_large;
        measure(small, &convert_small, &reread_small);
        measure(large, &convert_large, &reread_large);
        ASSERT_GT(convert_small.bytes, 0u);
        ASSERT_GT(convert_small.calls, 0u);
        EXPECT_LT(convert_large.bytes, 5 * convert_small.bytes) << "bytes read, converting";
        EXPECT_LT(convert_large.calls, 5 * convert_small.calls) << "output calls, converting";
        EXPECT_LT(reread_large.bytes, 5 * reread_small.bytes) << "bytes read, every chunk again";
        EXPECT_LT(reread_large.calls, 5 * reread_small.calls) << "output calls, every chunk again";
    }
}

}  // namespace
}  // namespace sc
