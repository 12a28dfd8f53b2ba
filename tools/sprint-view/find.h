// SPDX-License-Identifier: Apache-2.0
// Find: a renderer that looks for a text in the characters of the chunks
// it is given, after the code-page conversion, as the page shows them.
//
// The text it searches is what the HTML output puts in the page: the
// characters (U+FFFD for a byte below 0x20), a space for a hard space and
// a hyphen for a hard hyphen (so that what is typed finds them), a line end between paragraphs and
// at a page break, nothing for a tab; hidden text and the echo of a ruler record only when they are
// shown (hidden), and the echo of a ruler that a chunk restates never.  Letters A to Z match a to
// z; nothing else is folded.  Hits do not overlap, and are counted from the start of each piece the
// viewer reads (document.h): the page finds hit k of a piece in the piece's text the same way.
//
// Memory stays flat: the text is searched as it comes, in a window of
// kWindow bytes of which the last (length of the text - 1) are kept for a
// hit that the next characters complete.
#ifndef SPT_VIEW_FIND_H
#define SPT_VIEW_FIND_H

#include <cstdint>
#include <string>

#include "renderer.h"

namespace sv {

// Folds A to Z to a to z, a hard space (U+00A0) to a space and a hard
// hyphen (U+2011) to '-', in place: what the query and the text compare in.
void fold_case(std::string &text);

class FindRenderer final : public sc::Renderer {
public:
    // query: UTF-8, already folded; not empty.
    FindRenderer(std::string query, sc::Decoder &decoder, bool hidden);

    sc::Shortcuts shortcuts() noexcept override;
    void begin_chunk(const sc::ChunkInfo &) noexcept override;
    void chunk_text() noexcept override { restating_ = false; }
    void end_chunk(const sc::ChunkInfo &) noexcept override;
    void char_out(VwWord c) noexcept override { character(c); }
    void char_out_ex(VwWord c, VwWord type) noexcept override;
    void special_char_out(VwWord kind, VwWord) noexcept override;
    void break_out(VwWord type, VwWord, const sc::BreakInfo &info) noexcept override;

    // Hits in the chunk read last.
    uint32_t hits() const { return hits_; }

private:
    void character(VwWord c) noexcept;
    void text(const char *s) noexcept;
    void line_end() noexcept;
    void search() noexcept;

    static constexpr size_t kWindow = 64 * 1024;
    std::string query_;
    sc::Decoder &decoder_;
    const bool hidden_;
    const bool single_byte_;
    std::string glyphs_[256];  // a single-byte code page: each byte's folded text
    bool restating_ = false;
    std::string window_;
    size_t from_ = 0;  // the next hit starts at or after this byte
    uint32_t hits_ = 0;
};

}  // namespace sv

#endif
