// --to text: the document's text, one line per paragraph, in UTF-8.
//
// Tabs stay tabs and a page break (special character kind 4) is a form
// feed; the hard hyphen (kind 3) becomes "-" and the hard space (kind 6) a
// no-break space.  Hidden text and the echo of ruler records (character
// type 6, and type 2 for a 0x1F in a ruler) appear only with --hidden, and
// a ruler's text then only where the record stands, not again at the
// start of every chunk that re-reads it.
// A paragraph whose every character was left out (all hidden, or the
// paragraph end that the filter reports after a ruler record met in the
// text) gives no line at all, so a ruler or a hidden note on a line of its
// own leaves no empty line behind; an empty paragraph stays an empty line.
//
// Characters of a single-byte code page go through a table of 256 short
// texts (a byte below 0x20, which the filter never sends as a character,
// is U+FFFD), which the core writes from itself (Shortcuts); the calls
// this output does not use are left out.  Whether a line has content is
// then told by the output's position, not by a flag set per character.
#include "renderer.h"

namespace sc {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr char kNoBreakSpace[] = "\xC2\xA0";

class TextRenderer final : public Renderer {
public:
    explicit TextRenderer(const RenderContext &c) :
        out_(c.out), decoder_(c.decoder), hidden_(c.options.hidden),
        line_start_(c.out.written()) {
        table_ = decoder_.encoding().single_byte();
        for (int b = 0; b < 256 && table_; ++b) {
            std::string_view g = b < 0x20 ? std::string_view(kReplacement, 3)
                                          : decoder_.glyph(uint8_t(b));
            table_ = !g.empty() && g.size() <= sizeof text_[b].bytes;
            text_[b].size = uint8_t(g.size());
            g.copy(text_[b].bytes, g.size());
        }
    }

    Shortcuts shortcuts() noexcept override {
        Shortcuts s;
        s.restated_echo_ignored = true;
        s.whole_document = true;
        s.ruler_chunks = true;
        s.ignored = routine_bit(SO_CHARATTRSET) | routine_bit(SO_PARAALIGNSET) |
                    routine_bit(SO_PARAINDENTSSET) | routine_bit(SO_TABSTOPSBEGIN) |
                    routine_bit(SO_TABSTOPSEND) | routine_bit(SO_TABSTOPADD) |
                    routine_bit(SO_PARAMARGINSSET) | routine_bit(SO_SECTIONTYPESET) |
                    routine_bit(SO_PARASPACINGSET);
        if (table_) {
            s.out = &out_;
            s.text = text_;
        }
        return s;
    }

    void end_document() noexcept override { end_line(); }
    void begin_chunk(const ChunkInfo &) noexcept override { restating_ = true; }
    void chunk_text() noexcept override { restating_ = false; }

    void char_out(VwWord c) noexcept override { character(c); }
    void char_out_ex(VwWord c, VwWord type) noexcept override {
        if (restating_) return;
        if (!hidden_) {
            left_out_ = true;
            return;
        }
        character(type == 2 ? 0x20 : c);
    }
    void special_char_out(VwWord kind, VwWord) noexcept override {
        decoder_.flush(out_);
        switch (kind) {
        case 1: out_.put('\t'); break;
        case 3: out_.put('-'); break;
        case 4: out_.put('\f'); break;
        case 6: out_.write(kNoBreakSpace, 2); break;
        default: return;
        }
        content_ = true;
    }
    void break_out(VwWord type, VwWord, const BreakInfo &info) noexcept override {
        if (type == SO_BREAK_PARAGRAPH) {
            decoder_.flush(out_);
            if (!content() && (left_out_ || info.ends_ruler)) {
                left_out_ = false;
                return;
            }
            new_line();
        } else if (type == SO_BREAK_EOF) {
            end_line();
        }
    }

private:
    void character(VwWord c) noexcept {
        if (table_ && uintptr_t(c) <= 0xFF) out_.put8(text_[c]);
        else if (c >= 0x20 && c <= 0xFF) decoder_.put(uint8_t(c), out_);
        else out_.write(kReplacement, 3);
        content_ = true;
    }
    // Something written since the last line end: every character writes
    // at least one byte, except one that a multi-byte decoder holds.
    bool content() const noexcept { return content_ || out_.written() != line_start_; }
    void new_line() noexcept {
        out_.put('\n');
        line_start_ = out_.written();
        content_ = false;
        left_out_ = false;
    }
    // The last line of a document ends with a newline like every other.
    void end_line() noexcept {
        decoder_.flush(out_);
        if (content()) new_line();
        left_out_ = false;
    }

    Output &out_;
    Decoder &decoder_;
    bool hidden_;
    bool table_;             // characters through text_
    uint64_t line_start_;    // out_.written() at the last line end
    bool content_ = false;   // a character or special character since then
    bool left_out_ = false;  // a character of this line was left out
    bool restating_ = false; // the chunk's own bytes have not begun
    ShortText text_[256]{};
};

}  // namespace

std::unique_ptr<Renderer> make_text_renderer(const RenderContext &c) {
    return std::make_unique<TextRenderer>(c);
}

}  // namespace sc
