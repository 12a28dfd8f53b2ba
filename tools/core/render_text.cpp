// SPDX-License-Identifier: Apache-2.0
// --to text: the document's text, one line per paragraph, in UTF-8.
//
// Tabs stay tabs and a page break is a form feed; the hard hyphen becomes
// "-" and the hard space a no-break space.  Hidden text and the echo of
// ruler records (SO_CHARTYPE_HIDDEN, and SO_CHARTYPE_BLANK for a 0x1F in a
// ruler) appear only with --hidden, and a ruler's text then only where the
// record stands, not again at the start of every chunk that re-reads it
// (the core drops that echo).
// A paragraph whose every character was left out (all hidden, or the
// paragraph end that the filter reports after a ruler record met in the
// text) gives no line at all, so a ruler or a hidden note on a line of its
// own leaves no empty line behind; an empty paragraph stays an empty line.
//
// No control character of the code page reaches the text: C0 controls,
// DEL and C1 controls (an ESC or a CSI that a code page such as ISO-8859-1
// or EBCDIC yields would act on a terminal) are written as U+FFFD, as the
// HTML and JSON outputs escape them.
//
// Characters of a single-byte code page go through a table of 256 short
// texts, built once with that rule (a byte below 0x20, which the filter
// never sends as a character, is U+FFFD too), which the core writes from
// itself (Shortcuts); the calls this output does not use are left out.
// Whether a line has content is then told by the output's position, not by
// a flag set per character.  A code page with characters of several bytes
// is decoded into a small string, and that goes out under the same rule.
#include "escape.h"
#include "renderer.h"

namespace sc {
namespace {

constexpr char kNoBreakSpace[] = "\xC2\xA0";

class TextRenderer final : public Renderer {
public:
    explicit TextRenderer(const RenderContext &c) :
        out_(c.out), decoder_(c.decoder), hidden_(c.options.hidden), line_start_(c.out.written()) {
        table_ = decoder_.encoding().single_byte();
        for (int b = 0; b < 256 && table_; ++b) {
            StringSink g;
            if (b < 0x20) g.write(kReplacement, 3);
            else text_escape(decoder_.glyph(uint8_t(b)), g);
            table_ = !g.text.empty() && g.text.size() <= sizeof text_[b].bytes;
            text_[b].size = uint8_t(g.text.size());
            g.text.copy(text_[b].bytes, g.text.size());
        }
    }

    Shortcuts shortcuts() noexcept override {
        Shortcuts s;
        s.restated_echo_ignored = true;
        s.whole_document = true;
        s.ruler_chunks = true;
        s.ignored = ignored_routines<TextRenderer>();
        if (table_) {
            s.out = &out_;
            s.text = text_;
        }
        return s;
    }

    void end_document() noexcept override { end_line(); }

    void char_out(VwWord c) noexcept override { character(c); }
    // The core drops the echo of a ruler restated at a chunk start.
    void char_out_ex(VwWord c, VwWord type) noexcept override {
        if (!hidden_) {
            left_out_ = true;
            return;
        }
        character(type == SO_CHARTYPE_BLANK ? ' ' : c);
    }
    void special_char_out(VwWord kind, VwWord) noexcept override {
        flush();
        switch (kind) {
        case SO_SPECIAL_TAB: out_.put('\t'); break;
        case SO_SPECIAL_HARD_HYPHEN: out_.put('-'); break;
        case SO_SPECIAL_PAGE_BREAK: out_.put('\f'); break;
        case SO_SPECIAL_HARD_SPACE: out_.write(kNoBreakSpace, 2); break;
        default: return;
        }
        content_ = true;
    }
    void break_out(VwWord type, VwWord, const BreakInfo &info) noexcept override {
        if (type == SO_BREAK_PARAGRAPH) {
            flush();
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
        else if (c >= 0x20 && c <= 0xFF) {
            decoder_.put(uint8_t(c), decoded_);
            write_decoded();
        } else {
            out_.write(kReplacement, 3);
        }
        content_ = true;
    }
    // Ends a character sequence of a multi-byte code page.
    void flush() noexcept {
        decoder_.flush(decoded_);
        write_decoded();
    }
    void write_decoded() noexcept {
        text_escape(decoded_, out_);
        decoded_.clear();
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
        flush();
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
    ShortText text_[256]{};
    std::string decoded_;  // text of the decoder, before it goes out
};

}  // namespace

std::unique_ptr<Renderer> make_text_renderer(const RenderContext &c) {
    return std::make_unique<TextRenderer>(c);
}

}  // namespace sc
