// SPDX-License-Identifier: Apache-2.0
#include "find.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace sv {

namespace {
constexpr char kHardSpace[] = "\xC2\xA0", kHardHyphen[] = "\xE2\x80\x91";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD, for a byte below 0x20
}  // namespace

void fold_case(std::string &text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // A hard space or hyphen typed in (or pasted from the page) is the
    // ordinary one, as the text is searched.
    for (auto [from, to] : {std::pair{kHardSpace, " "}, std::pair{kHardHyphen, "-"}}) {
        const std::string_view f(from);
        for (size_t at = text.find(f); at != std::string::npos; at = text.find(f, at))
            text.replace(at, f.size(), to);
    }
}

FindRenderer::FindRenderer(std::string query, sc::Decoder &decoder, bool hidden) :
    query_(std::move(query)), decoder_(decoder), hidden_(hidden),
    single_byte_(decoder.encoding().single_byte()) {
    const size_t limit = std::max(kBuffer, 2 * query_.size());
    text_.resize(limit + sizeof(sc::ShortText));
    next_ = text_.data();
    limit_ = text_.data() + limit;
    for (int b = 0; b < 256; ++b) {
        std::string glyph = b < 0x20 || !single_byte_ ? std::string(kReplacement)
                                                      : std::string(decoder_.glyph(uint8_t(b)));
        fold_case(glyph);
        glyph.resize(std::min(glyph.size(), sizeof glyphs_[b].bytes));
        std::memcpy(glyphs_[b].bytes, glyph.data(), glyph.size());
        glyphs_[b].size = uint8_t(glyph.size());
    }
}

sc::Shortcuts FindRenderer::shortcuts() noexcept {
    sc::Shortcuts s;
    s.restated_echo_ignored = true;
    // The formats are not searched; the attributes and tab stop lists are
    // heard of, so that a reading that reads on (Session::read_step) stops
    // where it would for a renderer that shows them.
    s.ignored = sc::routine_bit(SO_PARAALIGNSET) | sc::routine_bit(SO_PARAINDENTSSET) |
                sc::routine_bit(SO_TABSTOPADD) | sc::routine_bit(SO_PARAMARGINSSET) |
                sc::routine_bit(SO_SECTIONTYPESET) | sc::routine_bit(SO_PARASPACINGSET);
    if (single_byte_) s.char_out = &char_routine;
    return s;
}

// SOCharOut of a single-byte code page: the byte's folded text from the
// table, one 8-byte store.
VwWord FindRenderer::char_routine(VwWord c, VwWord, VwWord renderer) noexcept {
    auto &self = *reinterpret_cast<FindRenderer *>(renderer);
    self.put(self.glyphs_[uintptr_t(c) <= 0xFF ? uintptr_t(c) : 0]);
    return 0;
}

void FindRenderer::end_chunk(const sc::ChunkInfo &) noexcept {
    append(nullptr, 0);
    search();
}

void FindRenderer::begin_chunk(const sc::ChunkInfo &) noexcept {
    restating_ = true;
    next_ = text_.data();
    from_ = 0;
    last_ = 0;
    hits_ = 0;
    decoded_.clear();
}

void FindRenderer::character(VwWord c) noexcept {
    if (c < 0x20 || c > 0xFF) {
        append(kReplacement, sizeof kReplacement - 1);
        return;
    }
    if (single_byte_) {
        put(glyphs_[c]);
        return;
    }
    decoded_.clear();
    decoder_.put(uint8_t(c), decoded_);
    for (char &d : decoded_)
        if (d >= 'A' && d <= 'Z') d = char(d - 'A' + 'a');
    write(decoded_.data(), decoded_.size());
}

// Appends what the decoder holds back, then size bytes of s.
void FindRenderer::append(const char *s, size_t size) noexcept {
    if (!single_byte_) {
        decoded_.clear();
        decoder_.flush(decoded_);
        if (!decoded_.empty()) {
            for (char &d : decoded_)
                if (d >= 'A' && d <= 'Z') d = char(d - 'A' + 'a');
            write(decoded_.data(), decoded_.size());
            decoded_.clear();
        }
    }
    write(s, size);
}

void FindRenderer::write(const char *s, size_t size) noexcept {
    while (size > 0) {
        const size_t n = std::min(size, size_t(limit_ - next_));  // room: next_ < limit_
        std::memcpy(next_, s, n);
        next_ += n;
        s += n;
        size -= n;
        if (next_ >= limit_) search();
    }
}

void FindRenderer::char_out_ex(VwWord c, VwWord type) noexcept {
    if (restating_ || !hidden_) return;
    character(type == SO_CHARTYPE_BLANK ? 0x20 : c);
}

void FindRenderer::special_char_out(VwWord kind, VwWord) noexcept {
    switch (kind) {
    case SO_SPECIAL_TAB: append(nullptr, 0); break;      // no character
    case SO_SPECIAL_HARD_HYPHEN: append("-", 1); break;  // a typed hyphen matches it
    case SO_SPECIAL_PAGE_BREAK: line_end(); break;
    case SO_SPECIAL_HARD_SPACE: append(" ", 1); break;  // and a typed space
    default: break;
    }
}

void FindRenderer::break_out(VwWord type, VwWord, const sc::BreakInfo &) noexcept {
    if (type == SO_BREAK_PARAGRAPH) line_end();
}

void FindRenderer::line_end() noexcept {
    append(nullptr, 0);
    const char last = used() > 0 ? next_[-1] : last_;
    if (last != 0 && last != '\n') append("\n", 1);
}

// Counts the hits in the text, then keeps only what a hit may still
// start in.
void FindRenderer::search() noexcept {
    const size_t used = this->used();
    const std::string_view text(text_.data(), used);
    for (size_t at = text.find(query_, from_); at != std::string_view::npos;
         at = text.find(query_, from_)) {
        ++hits_;
        from_ = at + query_.size();
    }
    if (used > 0) last_ = text_[used - 1];
    size_t keep_from = used >= query_.size() ? used - (query_.size() - 1) : 0;
    if (keep_from < from_) keep_from = from_;
    if (keep_from > 0) {
        std::memmove(text_.data(), text_.data() + keep_from, used - keep_from);
        next_ -= keep_from;
        from_ = from_ > keep_from ? from_ - keep_from : 0;
    }
}

}  // namespace sv
