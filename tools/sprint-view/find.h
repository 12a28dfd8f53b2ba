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
// The characters of a single-byte code page go straight from the filter
// into a buffer, each as its folded UTF-8 from a table (Shortcuts::char_out,
// no call on the renderer); those of a code page with several bytes a
// character go through the decoder.  Memory stays flat: the text is
// searched each time the buffer fills, and only the last (length of the
// text - 1) bytes are kept, for a hit that the next characters complete.
#ifndef SPT_VIEW_FIND_H
#define SPT_VIEW_FIND_H

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"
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
    static VwWord char_routine(VwWord c, VwWord user1, VwWord renderer) noexcept;
    void character(VwWord c) noexcept;
    void append(const char *s, size_t size) noexcept;
    void write(const char *s, size_t size) noexcept;
    // One 8-byte store (the buffer has room for it past the limit).
    void put(const sc::ShortText &glyph) noexcept {
        char *at = next_;
        __builtin_memcpy(at, &glyph, sizeof glyph);
        next_ = at + glyph.size;
        if (next_ >= limit_) [[unlikely]]
            search();
    }
    size_t used() const noexcept { return size_t(next_ - text_.data()); }
    void line_end() noexcept;
    void search() noexcept;

    static constexpr size_t kBuffer = 32 * 1024;
    std::string query_;
    sc::Decoder &decoder_;
    const bool hidden_;
    const bool single_byte_;
    sc::ShortText glyphs_[256];  // a single-byte code page: each byte's folded text
    bool restating_ = false;
    std::string decoded_;     // a code page with several bytes: what the decoder gives
    std::vector<char> text_;  // the text not yet searched past, with room for one glyph
    char *next_ = nullptr;    // the end of what it holds
    char *limit_ = nullptr;   // searched once it holds this much
    size_t from_ = 0;         // the next hit starts at or after this byte
    char last_ = 0;           // the last byte of the chunk's text so far (0: none)
    uint32_t hits_ = 0;
};

}  // namespace sv

#endif
