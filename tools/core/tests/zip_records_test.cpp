// SPDX-License-Identifier: Apache-2.0
// The zip container's records: an archive of the writer read back record
// by record (each entry's data, CRC and sizes; the zip64 field in the local
// header of the entry that can pass 4 GiB and in no other), the same bytes
// run after run, where the zip64 field begins, and the bound of the text
// part's XML that decides it for ODT and DOCX, against what the renderers
// write for documents made to write the most per byte.
#include <gtest/gtest.h>

#if SC_HAVE_ZIP

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document_model.h"
#include "raw_inflate.h"
#include "renderer.h"
#include "test_document.h"
#include "test_output.h"
#include "zip_records.h"
#include "zip_writer.h"

namespace sc {
namespace {

uint64_t le(std::string_view b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}

// An entry as its records give it.
struct ReadEntry {
    std::string name;
    uint16_t version = 0, method = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0, uncompressed = 0, offset = 0;
    size_t local_extra = 0;     // bytes of the local header's extra field
    uint64_t local_sizes[2]{};  // its zip64 field's sizes, if any
    std::string data;           // inflated
};

std::string inflate_raw(std::string_view deflated, size_t expected) {
    return raw_inflate(deflated, expected).value_or("<no stream end>");
}

// The entries of an archive without a zip64 end record, from its central
// directory; each checked against its local header.
std::vector<ReadEntry> read_archive(std::string_view a) {
    std::vector<ReadEntry> entries;
    const size_t end = a.size() - zip::kEndOfCentralDirectorySize;
    EXPECT_EQ(le(a, end, 4), zip::kEndOfCentralDirectorySignature);
    const uint64_t count = le(a, end + 10, 2);
    size_t at = size_t(le(a, end + 16, 4));
    EXPECT_EQ(at + le(a, end + 12, 4), end);  // the directory ends where its end record starts
    for (uint64_t i = 0; i < count; ++i) {
        EXPECT_EQ(le(a, at, 4), zip::kCentralFileHeaderSignature);
        ReadEntry e;
        e.version = uint16_t(le(a, at + 6, 2));
        e.method = uint16_t(le(a, at + 10, 2));
        EXPECT_EQ(le(a, at + 12, 4), zip::kDosTime | uint64_t(zip::kDosDate) << 16);
        e.crc = uint32_t(le(a, at + 16, 4));
        e.compressed = le(a, at + 20, 4);
        e.uncompressed = le(a, at + 24, 4);
        const size_t name = size_t(le(a, at + 28, 2)), extra = size_t(le(a, at + 30, 2));
        EXPECT_EQ(extra, 0u) << "no size here needs the zip64 field";
        e.offset = le(a, at + 42, 4);
        e.name = std::string(a.substr(at + zip::kCentralFileHeaderSize, name));
        at += zip::kCentralFileHeaderSize + name + extra;

        const size_t l = size_t(e.offset);
        EXPECT_EQ(le(a, l, 4), zip::kLocalFileHeaderSignature);
        EXPECT_EQ(le(a, l + 4, 2), e.version) << e.name;
        EXPECT_EQ(le(a, l + 14, 4), e.crc) << e.name;
        e.local_extra = size_t(le(a, l + 28, 2));
        const size_t data = l + zip::kLocalFileHeaderSize + name + e.local_extra;
        if (e.local_extra > 0) {
            const size_t x = l + zip::kLocalFileHeaderSize + name;
            EXPECT_EQ(le(a, x, 2), zip::kZip64ExtraFieldId);
            EXPECT_EQ(le(a, x + 2, 2), 16u);
            EXPECT_EQ(le(a, l + 18, 4), zip::kMax32);
            EXPECT_EQ(le(a, l + 22, 4), zip::kMax32);
            e.local_sizes[0] = le(a, x + 4, 8);
            e.local_sizes[1] = le(a, x + 12, 8);
        } else {
            EXPECT_EQ(le(a, l + 18, 4), e.compressed) << e.name;
            EXPECT_EQ(le(a, l + 22, 4), e.uncompressed) << e.name;
        }
        const std::string_view bytes = a.substr(data, size_t(e.compressed));
        e.data = e.method == zip::kMethodStored ? std::string(bytes)
                                                : inflate_raw(bytes, size_t(e.uncompressed));
        entries.push_back(e);
    }
    return entries;
}

std::string archive(const std::string &text) {
    TestOutput out;
    {
        ZipWriter zip(out.out);
        zip.begin_entry("mimetype", true);
        zip.write("application/x-test");
        zip.begin_entry("small.xml", false, 100);
        zip.write("<a/>");
        zip.begin_entry("text.xml", false, text.size());
        for (size_t at = 0; at < text.size(); at += 100000) {
            std::string block = text.substr(at, 100000);
            zip.write(block);
        }
        zip.begin_entry("may-pass-4-GiB.xml", false, uint64_t(5) << 30);
        zip.write(text.substr(0, 1000));
        zip.finish();
    }
    return out.text();
}

TEST(ZipRecords, AnArchiveReadsBackRecordByRecord) {
    std::string text;
    for (int i = 0; text.size() < 3 * ZipWriter::kBlockSize; ++i)
        text += "<p n=\"" + std::to_string(i * 7919 % 100003) + "\">words and more</p>\n";
    const std::string a = archive(text);
    EXPECT_EQ(archive(text), a) << "the same bytes run after run";
    const std::vector<ReadEntry> entries = read_archive(a);
    ASSERT_EQ(entries.size(), 4u);
    const struct {
        const char *name;
        std::string data;
        uint16_t method, version;
        size_t local_extra;
    } expected[] = {
        {"mimetype", "application/x-test", zip::kMethodStored, zip::kVersionDeflate, 0},
        {"small.xml", "<a/>", zip::kMethodDeflated, zip::kVersionDeflate, 0},
        {"text.xml", text, zip::kMethodDeflated, zip::kVersionDeflate, 0},
        {"may-pass-4-GiB.xml", text.substr(0, 1000), zip::kMethodDeflated, zip::kVersionZip64,
         zip::kExtraFieldHeaderSize + 16},
    };
    EXPECT_EQ(entries[0].offset, 0u) << "the mimetype entry first";
    for (size_t i = 0; i < entries.size(); ++i) {
        const ReadEntry &e = entries[i];
        EXPECT_EQ(e.name, expected[i].name);
        EXPECT_EQ(e.method, expected[i].method) << e.name;
        EXPECT_EQ(e.version, expected[i].version) << e.name;
        EXPECT_EQ(e.local_extra, expected[i].local_extra) << e.name;
        EXPECT_TRUE(e.data == expected[i].data) << e.name;
        EXPECT_EQ(e.uncompressed, expected[i].data.size()) << e.name;
        EXPECT_EQ(e.crc, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(e.data.data()),
                                        uInt(e.data.size()))))
            << e.name;
        if (e.local_extra > 0) {
            EXPECT_EQ(e.local_sizes[0], e.uncompressed);
            EXPECT_EQ(e.local_sizes[1], e.compressed);
        }
    }
}

// Deflate data is at most BlockDeflater::bound of each block of kBlockSize
// and the final block: the field begins where that passes 0xFFFFFFFF, a
// little below 4 GiB of data.
TEST(ZipRecords, Zip64FieldWhereTheDeflateDataCanPassFourGiB) {
    const struct {
        uint64_t size;
        bool zip64;
    } cases[] = {
        {0, false},
        {16u << 20, false},
        {4'000'000'000u, false},
        {4'280'000'000u, false},  // 5,224,617 bytes of overhead: 4,285,224,617
        {4'290'000'000u, true},   // 5,236,879 bytes of overhead: 4,295,236,879
        {zip::kMax32 - 1, true},
        {zip::kMax32, true},
        {UINT64_MAX, true},
    };
    for (const auto &c : cases) EXPECT_EQ(ZipWriter::zip64_needed(c.size), c.zip64) << c.size;
    // The central directory's field holds only what does not fit.
    zip::Entry e;
    e.name = "x";
    e.uncompressed = uint64_t(5) << 30;
    e.compressed = 1000;
    e.offset = uint64_t(6) << 30;
    std::string cd;
    zip::central_directory({e}, uint64_t(7) << 30, cd);
    EXPECT_EQ(le(cd, 20, 4), e.compressed);
    EXPECT_EQ(le(cd, 24, 4), zip::kMax32);
    EXPECT_EQ(le(cd, 42, 4), zip::kMax32);
    EXPECT_EQ(le(cd, 30, 2), zip::kExtraFieldHeaderSize + 16);
    EXPECT_EQ(le(cd, zip::kCentralFileHeaderSize + 1, 2), zip::kZip64ExtraFieldId);
    EXPECT_EQ(le(cd, zip::kCentralFileHeaderSize + 5, 8), e.uncompressed);
    EXPECT_EQ(le(cd, zip::kCentralFileHeaderSize + 13, 8), e.offset);
    // The directory's offset past 4 GiB: the zip64 end records before the end.
    const size_t zip64_end = zip::kCentralFileHeaderSize + 1 + 20;
    EXPECT_EQ(le(cd, zip64_end, 4), zip::kZip64EndOfCentralDirectorySignature);
    EXPECT_EQ(le(cd, zip64_end + 48, 8), uint64_t(7) << 30);
    EXPECT_EQ(le(cd, zip64_end + zip::kZip64EndOfCentralDirectorySize, 4),
              zip::kZip64EndOfCentralDirectoryLocatorSignature);
    EXPECT_EQ(cd.size(), zip64_end + zip::kZip64EndOfCentralDirectorySize +
                             zip::kZip64EndOfCentralDirectoryLocatorSize +
                             zip::kEndOfCentralDirectorySize);
}

// The text part of ODT and DOCX for documents made of what writes the most
// XML per byte (attribute codes between single characters, tabs to aligned
// fields, spaces after markup, empty paragraphs, page breaks, hidden text,
// characters that escape long): never more than text_part_bound.  The
// bound decides the zip64 field: a document of 4 KiB is far from it.
TEST(ZipRecords, TextPartWithinItsBound) {
    // clang-format off
    const char *pieces[] = {"\x02", "a", "\x05", "\"", "\x15", "&", "\x17", "\x18", "\x0e", "\t",
                            " ", "  ", "\x06", "\r\n", "\r", "\x0c", "\x1e", "\x1f", "\x11",
                            "\x13", "\x0bL10,R60,I5,T8 16 24 32 40 48 56.\r\n", "\x0bT8.16,24.\n"};
    // clang-format on
    uint32_t seed = 2025;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    std::vector<std::string> docs = {
        std::string(4096, '\r'),
        [] {
            std::string s = "\x0bT8. 16. 24. 32. 40. 48. 56.\r\n";
            while (s.size() < 4096) s += "\x06\t.\x02\x11x\x0e ";
            return s;
        }(),
    };
    for (int d = 0; d < 40; ++d) {
        std::string bytes;
        while (bytes.size() < 4096) bytes += pieces[next() % (sizeof pieces / sizeof *pieces)];
        docs.push_back(bytes);
    }
    for (const char *format : {"odt", "docx"}) {
        const char *part = std::strcmp(format, "odt") == 0 ? "content.xml" : "word/document.xml";
        for (bool hidden : {false, true}) {
            double most = 0, per_byte = 0;
            for (size_t d = 0; d < docs.size(); ++d) {
                OpenDocument doc(docs[d]);
                ASSERT_TRUE(doc.open()) << doc.error;
                TestOutput out;
                Decoder decoder(Encoding::cp437());
                RenderOptions options;
                options.hidden = hidden;
                auto r = find_format(format)->make({out.out, decoder, options});
                const DocumentInfo info{"doc", "doc", docs[d].size(), false};
                const uint64_t bound = dynamic_cast<WordDocumentRenderer &>(*r).text_part_bound(
                    info);
                per_byte = double(dynamic_cast<WordDocumentRenderer &>(*r).text_part_bound(
                               DocumentInfo{"", "", 1u << 20, false})) /
                           double(1u << 20);
                r->begin_document(info);
                ASSERT_TRUE(doc.session.read_document(r.get(), {}, &doc.error)) << doc.error;
                r->end_document();
                r.reset();
                for (const ReadEntry &e : read_archive(out.text()))
                    if (e.name == part) {
                        EXPECT_LE(e.data.size(), bound) << format << ", document " << d;
                        EXPECT_EQ(e.local_extra, 0u) << format << ", document " << d;
                        most = std::max(most, double(e.data.size()) / double(docs[d].size()));
                    }
            }
            EXPECT_GT(most, 1.0) << format;  // the documents were read
            // What the writer allows a byte, against the most seen.
            std::printf("%s%s: at most %.1f bytes of XML per byte of a document, bound %.1f\n",
                        format, hidden ? " --hidden" : "", most, per_byte);
        }
    }
}

}  // namespace
}  // namespace sc

#endif
