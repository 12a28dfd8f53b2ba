// SPDX-License-Identifier: Apache-2.0
// --to text --width N: the text output with each paragraph filled into
// lines of at most N columns, as fmt fills them, set within the
// paragraph's own indents from the document's ruler.
//
// The text output itself (render_text.cpp) writes the paragraphs, one line
// each, into an Output of our own; that Output hands us its text at every
// paragraph end, and we fill it into lines on the way out.  The default
// text output is left as it is, on its fast path; only --width pays for
// the filling.
//
// Columns: a ruler's measures are in twips, 144 to a column (1/10 inch).
// The first line of a paragraph starts after its left and first-line
// indents, the others after its left indent; every line ends by column N
// less the right indent (the distance of the ruler's right margin from
// the right end of the 65-column line), so N = 65 gives the lines of the
// page.  Words are the runs between spaces and tabs; a line breaks between
// two words, and the spaces at the break are dropped, while those inside
// a line stay as they were (a tab counts to the next multiple of 8, as a
// terminal shows it).  A word wider than its line stands on a line of its
// own.  A character counts one column (a code point, whatever its bytes).
// The alignment is not applied: every line starts at its indent.
//
// Memory stays bounded whatever the paragraph: a word is held until its
// end decides its line, up to kMaxWord bytes, beyond which it is written
// out as it comes (it is wider than any line by then); spaces are held up
// to the width of a line, as more can only end up at a break.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "renderer.h"

namespace sc {
namespace {

constexpr size_t kMaxWord = 64 * 1024;  // bytes of one word held back
constexpr int64_t kTabColumns = 8;
constexpr int64_t kTwipsPerColumn = VW_TWIPS_PER_COLUMN;
constexpr int64_t kLineTwips = VW_LINE_TWIPS;

// A measure of the ruler in whole columns (rounded), never negative.
int64_t columns_of(int64_t twips) {
    return twips <= 0 ? 0 : (twips + kTwipsPerColumn / 2) / kTwipsPerColumn;
}

class WrappedTextRenderer final : public Renderer, private Output::Consumer {
public:
    explicit WrappedTextRenderer(const RenderContext &c) :
        out_(c.out), width_(c.options.width),
        paragraph_(static_cast<Output::Consumer &>(*this)), context_{paragraph_, c.decoder,
                                                                     c.options},
        text_(make_text_renderer(context_)) {}

    Shortcuts shortcuts() noexcept override {
        Shortcuts s = text_->shortcuts();
        // The indents are ours to know; every other call goes on to the
        // text output through the methods below (a routine of its own
        // would be called with this renderer as its own).
        s.ignored &= ~(routine_bit(SO_PARAINDENTSSET) | routine_bit(SO_PARAMARGINSSET));
        s.char_out = nullptr;
        s.tab_stop_add = nullptr;
        return s;
    }

    void begin_document(const DocumentInfo &d) noexcept override { text_->begin_document(d); }
    void end_document() noexcept override {
        text_->end_document();
        paragraph_.flush();
        // The text output ends its last line; anything after that would be
        // a line without its newline.
        if (line_open_ || long_word_ || !word_.empty()) end_paragraph();
    }
    // A chunk starts from the indents the whole reading carries into it
    // (a chunk read alone is filled as in the whole).
    void begin_chunk(const ChunkInfo &c) noexcept override {
        left_ = c.carried.left;
        right_ = c.carried.right;
        first_ = c.save.firstIndent;
        text_->begin_chunk(c);
    }
    void chunk_text() noexcept override { text_->chunk_text(); }
    void end_chunk(const ChunkInfo &c) noexcept override { text_->end_chunk(c); }

    void char_out(VwWord c) noexcept override { text_->char_out(c); }
    void char_out_ex(VwWord c, VwWord type) noexcept override { text_->char_out_ex(c, type); }
    void special_char_out(VwWord kind, VwWord arg) noexcept override {
        text_->special_char_out(kind, arg);
    }
    void char_attr_set(VwWord code, VwWord state) noexcept override {
        text_->char_attr_set(code, state);
    }
    void para_align_set(VwWord code) noexcept override { text_->para_align_set(code); }
    void para_indents_set(VwWord left, VwWord right, VwWord first) noexcept override {
        left_ = left;
        right_ = right;
        first_ = first;
        text_->para_indents_set(left, right, first);
    }
    void tab_stops_begin() noexcept override { text_->tab_stops_begin(); }
    void tab_stops_end() noexcept override { text_->tab_stops_end(); }
    void tab_stop_add(const TabStopRec &stop) noexcept override { text_->tab_stop_add(stop); }
    void para_margins_set(VwWord left, VwWord right) noexcept override {
        left_ = left;
        right_ = kLineTwips - int64_t(right);
        text_->para_margins_set(left, right);
    }
    void break_out(VwWord type, VwWord arg, const BreakInfo &info) noexcept override {
        text_->break_out(type, arg, info);
        // The paragraph's line is complete: fill it under the indents it
        // was written under.
        if (type == SO_BREAK_PARAGRAPH) paragraph_.flush();
    }
    void section_type_set(VwWord type) noexcept override { text_->section_type_set(type); }
    void para_spacing_set(VwWord a, VwWord spacing, VwWord c, VwWord d) noexcept override {
        text_->para_spacing_set(a, spacing, c, d);
    }

private:
    // The text output's lines, as its Output drains: one paragraph each.
    // Taken a run at a time: a word, a space or tab, a line end.
    size_t take(const char *data, size_t size) noexcept override {
        const char *p = data, *const end = data + size;
        while (p < end) {
            const char c = *p;
            if (c == '\n') {
                end_paragraph();
                ++p;
            } else if (c == ' ' || c == '\t') {
                end_word();
                if (gap_.size() <= size_t(width_)) gap_ += c;
                else gap_overflows_ = true;
                ++p;
            } else {
                const char *q = p;
                int64_t columns = 0;
                for (; q < end && *q != ' ' && *q != '\t' && *q != '\n'; ++q) columns += counts(*q);
                add_to_word(p, size_t(q - p), columns);
                p = q;
            }
        }
        return size;
    }

    void add_to_word(const char *text, size_t size, int64_t columns) noexcept {
        if (long_word_) {
            out_.write(text, size);
            column_ += columns;
            return;
        }
        word_.append(text, size);
        word_columns_ += columns;
        if (word_.size() >= kMaxWord) {
            place_word();
            long_word_ = true;
        }
    }
    // A byte that begins a character (not a UTF-8 continuation byte).
    static int64_t counts(char c) noexcept { return (uint8_t(c) & 0xC0) != 0x80; }

    // The column that the spaces held would take the line to from column.
    int64_t after_gap(int64_t column) const noexcept {
        for (char c : gap_)
            column = c == '\t' ? (column / kTabColumns + 1) * kTabColumns : column + 1;
        return column;
    }
    int64_t indent() const noexcept {
        return first_line_ ? columns_of(int64_t(left_) + int64_t(first_)) : columns_of(left_);
    }
    int64_t limit() const noexcept { return int64_t(width_) - columns_of(right_); }

    void start_line() noexcept {
        for (int64_t i = indent(); i > 0; --i) out_.put(' ');
        column_ = indent();
        line_open_ = true;
    }
    // Puts the word held on the line, or on the next one when it does not
    // fit; the spaces before it go with it only when it stays.
    void place_word() noexcept {
        if (!line_open_) {
            start_line();
            // Spaces that open a paragraph are part of its first line.
            column_ = after_gap(column_);
            out_.write(gap_);
        } else if (!gap_overflows_ && after_gap(column_) + word_columns_ <= limit()) {
            column_ = after_gap(column_);
            out_.write(gap_);
        } else {
            out_.put('\n');
            first_line_ = false;
            start_line();
        }
        out_.write(word_);
        column_ += word_columns_;
        word_.clear();
        word_columns_ = 0;
        gap_.clear();
        gap_overflows_ = false;
    }
    void end_word() noexcept {
        if (long_word_) {
            long_word_ = false;
            gap_.clear();
            gap_overflows_ = false;
        } else if (!word_.empty()) {
            place_word();
        }
    }
    // The end of a paragraph: its last line ends; a paragraph of no word
    // is an empty line, as in the text output.
    void end_paragraph() noexcept {
        end_word();
        out_.put('\n');
        line_open_ = false;
        first_line_ = true;
        gap_.clear();
        gap_overflows_ = false;
    }

    Output &out_;
    uint32_t width_;
    Output paragraph_;  // the text output's lines, handed to take()
    RenderContext context_;
    std::unique_ptr<Renderer> text_;

    // The ruler's indents in twips, as the filter reports them.
    int64_t left_ = 0, right_ = 0, first_ = 0;

    std::string word_, gap_;
    int64_t word_columns_ = 0;
    bool gap_overflows_ = false;  // more spaces than a line holds
    bool long_word_ = false;      // a word past kMaxWord, written as it comes
    bool line_open_ = false;      // the current line has its indent
    bool first_line_ = true;      // of its paragraph
    int64_t column_ = 0;
};

}  // namespace

std::unique_ptr<Renderer> make_wrapped_text_renderer(const RenderContext &c) {
    return std::make_unique<WrappedTextRenderer>(c);
}

}  // namespace sc
