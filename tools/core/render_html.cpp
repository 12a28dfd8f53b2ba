// --to html: the document as one standalone HTML5 page in UTF-8.
//
// The page carries its own style sheet and nothing else: no script, no
// external file, and a Content-Security-Policy that forbids loading any.
// On screen it shows a sheet of paper (the 6.5-inch text line between
// 1-inch margins); in print the sheet is the page.  Every document
// character is escaped (html_escape), so no byte of a document can become
// markup.  With RenderOptions::fragment it writes the markup of the chunks
// alone (what goes inside <main>), for a page of its own that shows them a
// few at a time and links html_style_sheet().
//
// Characters.  A run of characters with the same attributes in force is
// wrapped in the elements of kHtmlAttributes, always nested in the order of
// that table, so the page is well formed whatever order the document opens
// and closes its attributes in: when the set changes between two
// characters, the elements from the first that differs inwards are closed
// and the new ones opened; at a paragraph end, a page break and the edge
// of a tab cell all are closed, and opened again at the next character.
// A chunk starts with no attribute on: the filter restates those in force.
// SOCharAttrSet(0, 0) closes an attribute without naming it (the filter's
// stack entry was cleared at a chunk start); it takes off the one that the
// filter itself clears first, the first that is on in the order 2, 3, 4,
// 13, 12, 11, 10.  Hidden text and the echo of ruler records (character
// types 6 and 2) are runs of class "h", hidden by the style sheet unless
// --hidden is given; the echo of a ruler restated at a chunk start is left
// out, as the record already stands where it was met.
//
// Paragraphs.  Each paragraph is a <p> with the format in force at its
// first character: alignment, left and right indents, first-line indent
// and line spacing from twips to points (20 twips to the point, 240 twips,
// one line, is 12pt).  The indents are measured from the ends of the text
// line, the <main> box, 9360 twips wide.  An empty paragraph is an empty
// line; the paragraph end reported after a ruler record gives nothing.
// Left and right indents are kept from chunk to chunk: the filter restates
// them only with the ruler command that sets the first-line indent, while
// the alignment, first-line indent and spacing come from the save area.
//
// Tabs.  The stops are twips from the left end of the text line.  A tab
// goes to the first stop to the right of where the text before it ends,
// reckoned in the format's own measure, one column (144 twips) per
// character; the browser then places the text exactly at that stop.  The
// text between two stops is a cell: an inline box as wide as the distance
// between them (at least), so the text after the tab starts at the stop
// whatever the font.  A stop with an alignment character (type 4) ends its
// cell with the field's text before that character, right-aligned against
// the stop, and the character and what follows start the next cell at the
// stop: a column of amounts lines up on its decimal points.  A field
// without its character stands right-aligned at the stop.  A tab with no
// stop to its right is a half-inch gap.
//
// Bounds.  A paragraph is written as it goes, except the text since the
// last tab (and the part of an aligned field before its character), which
// waits until the tab cell it belongs to is known.  That text is bounded
// (kCellLimit): a longer one is written as plain flowing text, and the
// rest of that paragraph's tabs become gaps, so memory stays flat for any
// document.
//
// Page breaks end the paragraph's <p> and leave a separator that starts a
// new page in print (break-before: page) and shows as the gap between two
// sheets on screen; the paragraph goes on in a new <p>.  A hard hyphen
// (kind 3) is U+2011 (non-breaking hyphen), a hard space (kind 6) a
// no-break space.
#include "render_html.h"

#include <array>
#include <cstdint>

#include "escape.h"
#include "renderer.h"

namespace sc {

void html_escape(std::string_view s, std::string &out) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    while (!s.empty()) {
        char32_t cp;
        size_t len = utf8_sequence(s, &cp);
        if (len == 0) {
            out.append(kReplacement, 3);
            s.remove_prefix(1);
            continue;
        }
        switch (cp) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\'': out.append("&#39;"); break;
        default:
            if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xFDD0 && cp <= 0xFDEF) ||
                (cp & 0xFFFE) == 0xFFFE)
                out.append(kReplacement, 3);
            else
                out.append(s.data(), len);
        }
        s.remove_prefix(len);
    }
}

namespace {

constexpr int32_t kColumnTwips = VW_TWIPS_PER_COLUMN;   // one character of the format
constexpr int32_t kLineTwips = VW_LINE_TWIPS;
constexpr uint32_t kSingleSpacing = 240;                // twips, the style sheet's default
constexpr uint32_t kMinSpacing = 200;                   // below: lines would overlap
constexpr uint32_t kMaxSpacing = 14400;                 // ten inches
constexpr int32_t kMaxIndent = 14400;                   // ten inches either way
constexpr size_t kMaxStops = 64;
constexpr size_t kCellLimit = 64 * 1024;                // bytes of HTML waiting for a tab
constexpr unsigned kHiddenRun = kHtmlAttributeCount;    // run index of hidden text

// The style sheet.  Lengths in points; the sheet is 8.5 x 11 inches.
constexpr char kStyle[] =
    "html{background:#e6e6e1}\n"
    "body{margin:0;padding:24px 0}\n"
    "main{display:block;width:468pt;margin:0 auto;padding:72pt;background:#fff;color:#111;"
    "box-shadow:0 1px 5px rgba(0,0,0,.3);"
    "font:11pt/12pt \"Liberation Serif\",\"Times New Roman\",Times,serif}\n"
    "p{margin:0;white-space:pre-wrap;overflow-wrap:break-word}\n"
    "b{font-weight:700}\n"
    "i{font-style:italic}\n"
    "u{text-decoration:underline}\n"
    "u.u2{text-decoration:underline double}\n"
    "s{text-decoration:line-through}\n"
    "sub,sup{position:relative;vertical-align:baseline;font-size:75%;line-height:0}\n"
    "sup{top:-.45em}\n"
    "sub{top:.3em}\n"
    ".c{display:inline-flex;white-space:pre}\n"
    ".c>.r{margin-left:auto}\n"
    ".tab{display:inline-block;width:36pt}\n"
    ".pb{break-before:page;height:24px;margin:72pt -72pt;background:#e6e6e1}\n"
    "@page{size:8.5in 11in;margin:1in}\n"
    "@media print{html,body{background:none;padding:0}"
    "main{width:auto;padding:0;box-shadow:none}.pb{height:0;margin:0}}\n";
constexpr char kHiddenOff[] = ".h{display:none}\n";
constexpr char kHiddenOn[] = ".h{color:#666;background:#f0f0ea}\n";

struct Stop {
    int32_t position;     // twips from the left end of the line
    int32_t character;    // alignment character, -1: a plain stop
};

struct Format {
    int align = 1;        // 1 left, 2 right, 3 centred, 4 justified
    int32_t left = 0;     // indents, twips
    int32_t right = 0;
    int32_t first = 0;
    uint32_t spacing = kSingleSpacing;
};

int32_t clamp_indent(int64_t v) {
    if (v > kMaxIndent) return kMaxIndent;
    if (v < -kMaxIndent) return -kMaxIndent;
    return int32_t(v);
}

// Twips as points: 20 twips to the point, so two decimals are exact.
void append_pt(int64_t twips, std::string &out) {
    if (twips < 0) {
        out.push_back('-');
        twips = -twips;
    }
    out.append(std::to_string(twips / 20));
    int hundredths = int(twips % 20) * 5;
    if (hundredths != 0) {
        out.push_back('.');
        out.push_back(char('0' + hundredths / 10));
        if (hundredths % 10 != 0) out.push_back(char('0' + hundredths % 10));
    }
    out.append("pt");
}

class HtmlRenderer final : public Renderer {
public:
    explicit HtmlRenderer(const RenderContext &c) :
        out_(c.out), decoder_(c.decoder), options_(c.options), hidden_(c.options.hidden),
        single_byte_(c.decoder.encoding().single_byte()) {
        if (single_byte_)
            for (int b = 0; b < 256; ++b) {
                std::string text(decoder_.glyph(uint8_t(b)));
                html_escape(text.empty() ? std::string_view("\xEF\xBF\xBD") : text, glyphs_[size_t(b)]);
            }
        for (size_t i = 0; i < 30; ++i) stops_[i] = Stop{int32_t(i + 1) * 5 * kColumnTwips, -1};
        stop_count_ = 30;
        seg_.reserve(kCellLimit + 256);
        pre_.reserve(kCellLimit + 256);
    }

    void begin_document(const DocumentInfo &d) noexcept override {
        if (options_.fragment) return;
        std::string head =
            "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"generator\" content=\"sprint-convert\">\n<title>";
        html_escape(d.name, head);
        head += "</title>\n<style>\n";
        head += html_style_sheet(options_);
        head += "</style>\n</head>\n<body>\n<main>\n";
        out_.write(head);
    }
    void end_document() noexcept override {
        if (started_) end_paragraph(false);
        if (!options_.fragment) out_.write("</main>\n</body>\n</html>\n");
    }
    void begin_chunk(const ChunkInfo &c) noexcept override {
        restating_ = true;
        format_.align = c.save.paraAlign >= 1 && c.save.paraAlign <= 4 ? c.save.paraAlign : 1;
        format_.first = clamp_indent(c.save.firstIndent);
        format_.spacing = c.save.lineSpacing;
        attrs_ = 0;
    }
    void chunk_text() noexcept override { restating_ = false; }

    void char_out(VwWord c) noexcept override { character(c, false); }
    void char_out_ex(VwWord c, VwWord type) noexcept override {
        if (restating_) return;
        character(type == 2 ? 0x20 : c, true);
    }
    void special_char_out(VwWord kind, VwWord) noexcept override {
        switch (kind) {
        case 1: tab(); break;
        case 3: special("\xE2\x80\x91"); break;   // U+2011
        case 4: page_break(); break;
        case 6: special("&nbsp;"); break;
        default: break;
        }
    }
    void char_attr_set(VwWord code, VwWord state) noexcept override {
        if (code == 0 && state == 0) {
            static const int kClearOrder[] = {2, 3, 4, 13, 12, 11, 10};
            for (int c : kClearOrder) {
                unsigned bit = attr_bit(c);
                if (attrs_ & bit) {
                    attrs_ &= ~bit;
                    break;
                }
            }
            return;
        }
        unsigned bit = attr_bit(code);
        if (state) attrs_ |= bit;
        else attrs_ &= ~bit;
    }
    void para_align_set(VwWord code) noexcept override {
        format_.align = code >= 1 && code <= 4 ? int(code) : 1;
    }
    void para_indents_set(VwWord left, VwWord right, VwWord first) noexcept override {
        format_.left = clamp_indent(left);
        format_.right = clamp_indent(right);
        format_.first = clamp_indent(first);
    }
    void para_margins_set(VwWord left, VwWord right) noexcept override {
        format_.left = clamp_indent(left);
        format_.right = clamp_indent(kLineTwips - int64_t(clamp_indent(right)));
    }
    void para_spacing_set(VwWord, VwWord spacing, VwWord, VwWord) noexcept override {
        format_.spacing = spacing < 0 ? 0 : spacing > 0xFFFF ? 0xFFFF : uint32_t(spacing);
    }
    void tab_stops_begin() noexcept override {
        collecting_ = true;
        new_count_ = 0;
    }
    void tab_stop_add(const TabStopRec &s) noexcept override {
        if (!collecting_ || new_count_ == kMaxStops) return;
        new_stops_[new_count_++] = Stop{s.position, s.type == 4 ? int32_t(s.character) : -1};
    }
    void tab_stops_end() noexcept override {
        if (!collecting_) return;
        collecting_ = false;
        stops_ = new_stops_;
        stop_count_ = new_count_;
    }
    void break_out(VwWord type, VwWord, const BreakInfo &info) noexcept override {
        if (type == SO_BREAK_PARAGRAPH) end_paragraph(!info.ends_ruler);
        else if (type == SO_BREAK_EOF && started_) end_paragraph(false);
    }

private:
    enum class Cell { line, aligned };

    static unsigned attr_bit(VwWord code) noexcept {
        for (size_t i = 0; i < kHtmlAttributeCount; ++i)
            if (kHtmlAttributes[i].code == code) return 1u << i;
        return 0;
    }

    // The paragraph begins with its first character, tab or special
    // character: its format is the one in force then.
    void start_item() noexcept {
        if (started_) return;
        started_ = true;
        para_ = format_;
        cell_start_ = x_ = int64_t(para_.left) + para_.first;
    }
    void ensure_p() noexcept {
        if (p_open_) return;
        p_open_ = true;
        std::string tag = "<p";
        std::string style;
        static const char *const kAlign[] = {"", "", "right", "center", "justify"};
        if (para_.align != 1) style.append("text-align:").append(kAlign[para_.align]).append(";");
        if (para_.left != 0) style.append("margin-left:"), append_pt(para_.left, style), style += ';';
        if (para_.right != 0) style.append("margin-right:"), append_pt(para_.right, style), style += ';';
        if (para_.first != 0 && !continuation_)
            style.append("text-indent:"), append_pt(para_.first, style), style += ';';
        uint32_t spacing = para_.spacing < kMinSpacing ? kMinSpacing
                           : para_.spacing > kMaxSpacing ? kMaxSpacing : para_.spacing;
        if (spacing != kSingleSpacing) style.append("line-height:"), append_pt(spacing, style), style += ';';
        if (!style.empty()) {
            style.pop_back();
            tag.append(" style=\"").append(style).append("\"");
        }
        tag += '>';
        out_.write(tag);
    }

    // The elements of the runs open in the text being collected, outermost
    // first (run indices: table rows, kHiddenRun).  Most characters change
    // no run: with the same set open already there is nothing to do.
    void sync(unsigned want) noexcept {
        if (want == open_set_) return;
        open_set_ = want;
        unsigned list[kHtmlAttributeCount + 1];
        size_t n = 0;
        if (want & (1u << kHiddenRun)) list[n++] = kHiddenRun;
        for (unsigned i = 0; i < kHtmlAttributeCount; ++i)
            if (want & (1u << i)) list[n++] = i;
        size_t keep = 0;
        while (keep < depth_ && keep < n && open_[keep] == list[keep]) ++keep;
        while (depth_ > keep) close_element(open_[--depth_]);
        for (; depth_ < n; ++depth_) {
            open_[depth_] = list[depth_];
            target_->append(list[depth_] == kHiddenRun ? "<span class=\"h\">"
                                                       : kHtmlAttributes[list[depth_]].open);
        }
    }
    void close_element(unsigned run) noexcept {
        target_->append(run == kHiddenRun ? "</span>" : kHtmlAttributes[run].close);
    }
    void flush_decoder() noexcept {
        if (single_byte_) return;
        decoder_.flush(scratch_);
        if (!scratch_.empty()) html_escape(scratch_, *target_);
        scratch_.clear();
    }
    // Ends the runs of the text being collected.
    void boundary() noexcept {
        flush_decoder();
        while (depth_ > 0) close_element(open_[--depth_]);
        open_set_ = 0;
    }

    void character(VwWord c, bool hidden) noexcept {
        start_item();
        const bool shown = !hidden || hidden_;   // takes room on the line
        if (cell_ == Cell::aligned && shown && c == align_char_) close_cell();
        sync(attrs_ | (hidden ? 1u << kHiddenRun : 0));
        if (c < 0x20 || c > 0xFF) {
            flush_decoder();
            target_->append("\xEF\xBF\xBD");
        } else if (single_byte_) {
            target_->append(glyphs_[size_t(c)]);
        } else {
            decoder_.put(uint8_t(c), scratch_);
            if (!scratch_.empty()) html_escape(scratch_, *target_);
            scratch_.clear();
        }
        if (shown && cell_ == Cell::line) x_ += kColumnTwips;
        bound();
    }
    void special(const char *html) noexcept {
        start_item();
        flush_decoder();
        sync(attrs_);
        target_->append(html);
        if (cell_ == Cell::line) x_ += kColumnTwips;
        bound();
    }
    void tab() noexcept {
        start_item();
        flush_decoder();
        // A field whose character never came stands right-aligned at its stop.
        if (cell_ == Cell::aligned) close_cell();
        const Stop *stop = flowing_ ? nullptr : next_stop();
        if (stop == nullptr) {
            target_->append("<span class=\"tab\"></span>");
            x_ += 5 * kColumnTwips;
            return;
        }
        if (stop->character >= 0) {
            boundary();
            cell_ = Cell::aligned;
            cell_end_ = stop->position;
            align_char_ = stop->character;
            target_ = &pre_;
            x_ = stop->position;
            return;
        }
        cell_end_ = stop->position;
        close_cell();
        x_ = stop->position;
    }
    // The stop nearest to the right of x_.
    const Stop *next_stop() const noexcept {
        const Stop *best = nullptr;
        for (size_t i = 0; i < stop_count_; ++i)
            if (stops_[i].position > x_ && (best == nullptr || stops_[i].position < best->position))
                best = &stops_[i];
        return best;
    }
    // Writes the cell from cell_start_ to cell_end_: the text collected
    // since the last stop, and the part of an aligned field before its
    // character against the cell's right edge.
    void close_cell() noexcept {
        boundary();
        ensure_p();
        std::string tag = "<span class=\"c\" style=\"min-width:";
        append_pt(cell_end_ - cell_start_, tag);
        tag += "\">";
        out_.write(tag);
        if (!seg_.empty()) {
            out_.write("<span>");
            out_.write(seg_);
            out_.write("</span>");
        }
        if (!pre_.empty()) {
            out_.write("<span class=\"r\">");
            out_.write(pre_);
            out_.write("</span>");
        }
        out_.write("</span>");
        seg_.clear();
        pre_.clear();
        cell_ = Cell::line;
        cell_start_ = cell_end_;
        target_ = &seg_;
    }
    // Keeps the collected text within kCellLimit.
    void bound() noexcept {
        if (cell_ == Cell::aligned) {
            if (pre_.size() > kCellLimit) {
                close_cell();
                x_ = cell_start_;
            }
        } else if (seg_.size() > kCellLimit) {
            boundary();
            ensure_p();
            out_.write(seg_);
            seg_.clear();
            flowing_ = true;
        }
    }
    // Writes what is pending of the paragraph and closes its <p>.  True if
    // a <p> was written.
    bool finish_piece() noexcept {
        if (cell_ == Cell::aligned) close_cell();
        boundary();
        if (!seg_.empty()) {
            ensure_p();
            out_.write(seg_);
            seg_.clear();
        }
        if (!p_open_) return false;
        out_.write("</p>\n");
        p_open_ = false;
        return true;
    }
    void page_break() noexcept {
        start_item();
        finish_piece();
        out_.write("<div class=\"pb\"></div>\n");
        continuation_ = true;
        flowing_ = false;
        cell_start_ = x_ = para_.left;
    }
    // keep_empty: an empty paragraph is an empty line (not so the end of
    // a ruler record or of the file).
    void end_paragraph(bool keep_empty) noexcept {
        bool wrote = finish_piece();
        if (!wrote && keep_empty && !continuation_) {
            start_item();
            ensure_p();
            out_.write("<br></p>\n");
            p_open_ = false;
        }
        started_ = false;
        continuation_ = false;
        flowing_ = false;
    }

    Output &out_;
    Decoder &decoder_;
    const RenderOptions &options_;
    const bool hidden_;
    const bool single_byte_;
    std::array<std::string, 256> glyphs_;   // escaped text of each byte
    std::string scratch_;                   // a multi-byte code page's UTF-8

    bool restating_ = false;
    Format format_;                         // in force
    unsigned attrs_ = 0;                    // bit i: kHtmlAttributes[i] on
    std::array<Stop, kMaxStops> stops_{}, new_stops_{};
    size_t stop_count_ = 0, new_count_ = 0;
    bool collecting_ = false;

    // The paragraph being written.
    bool started_ = false;
    bool p_open_ = false;
    bool continuation_ = false;            // after a page break in it
    bool flowing_ = false;                 // tabs are gaps from here on
    Format para_;
    int64_t x_ = 0;                        // where the text ends, twips
    int64_t cell_start_ = 0, cell_end_ = 0;
    Cell cell_ = Cell::line;
    int32_t align_char_ = -1;
    std::string seg_, pre_;                // text since the last stop; an aligned field's first part
    std::string *target_ = &seg_;
    unsigned open_[kHtmlAttributeCount + 1];
    size_t depth_ = 0;
    unsigned open_set_ = 0;                // the runs open_ holds, as sync's set
};

}  // namespace

std::string html_style_sheet(const RenderOptions &options) {
    std::string sheet = kStyle;
    sheet += options.hidden ? kHiddenOn : kHiddenOff;
    return sheet;
}

std::unique_ptr<Renderer> make_html_renderer(const RenderContext &c) {
    return std::make_unique<HtmlRenderer>(c);
}

}  // namespace sc
