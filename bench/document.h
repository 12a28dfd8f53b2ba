// SPDX-License-Identifier: Apache-2.0
// Generated "Sprint" documents of typical content for the benchmarks.
//
// A document opens with a ruler record and then holds paragraphs of prose
// (60 to 600 characters, words with the odd code page 437 letter, some
// words in bold, italic or underline, now and then hidden text, a blank
// (0x1F) or a tab at the start), a ruler record every 20 to 40 paragraphs,
// and every 10 to 20 paragraphs a small table whose rows hold aligned tab
// fields.  Lines end in CR LF; the odd page break stands on a line of its
// own.  The bytes depend only on the size and the seed: the same call
// gives the same document on every machine, whether it is built in memory
// or streamed to a file.
#ifndef VS_SPT_BENCH_DOCUMENT_H
#define VS_SPT_BENCH_DOCUMENT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace spt_bench {

constexpr uint64_t kDocumentSeed = 0x5350524E54ULL;

struct DocumentShape {
    bool alignedFields = true;  // tables of aligned tab fields
};

// Produces the document as a sequence of blocks, each one or more whole
// paragraphs or records.
class DocumentWriter {
public:
    explicit DocumentWriter(uint64_t seed = kDocumentSeed, DocumentShape shape = {});

    // Appends the next block to out.
    void next_block(std::string &out);

    // Appends filler prose of exactly `length` bytes ending in CR LF (or
    // as much of CR LF as fits): the last paragraph of a document whose
    // size is fixed.
    void last_paragraph(std::string &out, size_t length);

private:
    uint64_t next();
    uint32_t below(uint32_t bound) { return uint32_t(next() % bound); }
    void word(std::string &out, bool attributes);
    void prose(std::string &out, size_t length, bool attributes = true);
    void ruler(std::string &out);
    void table(std::string &out);

    uint64_t state_;
    DocumentShape shape_;
    uint64_t blocks_ = 0;
    uint32_t untilRuler_ = 0;
    uint32_t untilTable_ = 0;
};

// The document of exactly `size` bytes.
std::vector<uint8_t> make_document(size_t size, uint64_t seed = kDocumentSeed,
                                   DocumentShape shape = {});

// Writes the same bytes to out; false when a write fails.
bool write_document(std::FILE *out, uint64_t size, uint64_t seed = kDocumentSeed,
                    DocumentShape shape = {});

}  // namespace spt_bench

#endif
