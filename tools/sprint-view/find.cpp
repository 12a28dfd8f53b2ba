// SPDX-License-Identifier: Apache-2.0
#include "find.h"

#include <string_view>
#include <utility>

namespace sv {

namespace {
constexpr char kHardSpace[] = "\xC2\xA0", kHardHyphen[] = "\xE2\x80\x91";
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
    window_.reserve(kWindow + 64);
    if (single_byte_)
        for (int b = 0; b < 256; ++b) {
            glyphs_[b] = b < 0x20 ? std::string("\xEF\xBF\xBD")
                                  : std::string(decoder_.glyph(uint8_t(b)));
            fold_case(glyphs_[b]);
        }
}

sc::Shortcuts FindRenderer::shortcuts() noexcept {
    sc::Shortcuts s;
    s.restated_echo_ignored = true;
    s.ignored = sc::routine_bit(SO_CHARATTRSET) | sc::routine_bit(SO_PARAALIGNSET) |
                sc::routine_bit(SO_PARAINDENTSSET) | sc::routine_bit(SO_TABSTOPSBEGIN) |
                sc::routine_bit(SO_TABSTOPSEND) | sc::routine_bit(SO_TABSTOPADD) |
                sc::routine_bit(SO_PARAMARGINSSET) | sc::routine_bit(SO_SECTIONTYPESET) |
                sc::routine_bit(SO_PARASPACINGSET);
    return s;
}

void FindRenderer::end_chunk(const sc::ChunkInfo &) noexcept {
    decoder_.flush(window_);
    search();
}

void FindRenderer::begin_chunk(const sc::ChunkInfo &) noexcept {
    restating_ = true;
    window_.clear();
    from_ = 0;
    hits_ = 0;
}

void FindRenderer::character(VwWord c) noexcept {
    if (c < 0x20 || c > 0xFF) {
        text("\xEF\xBF\xBD");
        return;
    }
    if (single_byte_) {
        window_ += glyphs_[c];
    } else {
        size_t at = window_.size();
        decoder_.put(uint8_t(c), window_);
        for (size_t i = at; i < window_.size(); ++i)
            if (window_[i] >= 'A' && window_[i] <= 'Z') window_[i] = char(window_[i] - 'A' + 'a');
    }
    if (window_.size() >= kWindow) search();
}

void FindRenderer::char_out_ex(VwWord c, VwWord type) noexcept {
    if (restating_ || !hidden_) return;
    character(type == SO_CHARTYPE_BLANK ? 0x20 : c);
}

void FindRenderer::text(const char *s) noexcept {
    decoder_.flush(window_);
    window_ += s;
    if (window_.size() >= kWindow) search();
}

void FindRenderer::special_char_out(VwWord kind, VwWord) noexcept {
    switch (kind) {
    case SO_SPECIAL_TAB: decoder_.flush(window_); break;  // no character
    case SO_SPECIAL_HARD_HYPHEN: text("-"); break;        // a typed hyphen matches it
    case SO_SPECIAL_PAGE_BREAK: line_end(); break;
    case SO_SPECIAL_HARD_SPACE: text(" "); break;  // and a typed space
    default: break;
    }
}

void FindRenderer::break_out(VwWord type, VwWord, const sc::BreakInfo &) noexcept {
    if (type == SO_BREAK_PARAGRAPH) line_end();
}

void FindRenderer::line_end() noexcept {
    decoder_.flush(window_);
    if (!window_.empty() && window_.back() != '\n') window_ += '\n';
}

// Counts the hits in the window, then keeps only what a hit may still
// start in.
void FindRenderer::search() noexcept {
    for (size_t at = window_.find(query_, from_); at != std::string::npos;
         at = window_.find(query_, from_)) {
        ++hits_;
        from_ = at + query_.size();
    }
    size_t keep_from = window_.size() >= query_.size() ? window_.size() - (query_.size() - 1) : 0;
    if (keep_from < from_) keep_from = from_;
    if (keep_from > 0) {
        window_.erase(0, keep_from);
        from_ = from_ > keep_from ? from_ - keep_from : 0;
    }
}

}  // namespace sv
