// SPDX-License-Identifier: Apache-2.0
// --to html: the document as one standalone HTML5 page in UTF-8.
//
// The page carries its own style sheet and nothing else: no script, no
// external file, and a Content-Security-Policy that forbids loading any.
// On screen it shows a sheet of paper (the 6.5-inch text line between
// 1-inch margins, wider where a format sets a wider line: page.h; that
// sheet's style follows the text), scaled down on a narrower screen; in
// print the sheet is the page.  The page is set in the font of --font (page.h): by default
// the document's own grid, one column of 1/10 inch per character and one
// line of spacing the line height, so that columns and box-drawing stand
// as written.  Every document character is escaped (html_escape), so no
// byte of a document can become markup.  With RenderOptions::fragment it
// writes the markup of the chunks alone (what goes inside <main>), for a
// page of its own that shows them a few at a time and links
// html_style_sheet().
//
// Characters.  A run of characters with the same attributes in force is
// wrapped in the elements of kCharAttributes, always nested in the order of
// that table, so the page is well formed whatever order the document opens
// and closes its attributes in: when the set changes between two
// characters, the elements from the first that differs inwards are closed
// and the new ones opened; at a paragraph end, a page break and the edge
// of a tab cell all are closed, and opened again at the next character.
// A chunk starts with no attribute on: the filter restates those in force.
// SOCharAttrSet(SO_ATTR_CLEARED, 0) closes an attribute without naming it
// (the filter's stack entry was cleared at a chunk start); it takes off the
// one that the filter itself clears first, the first that is on in the
// order bold, italic, underline, double underline, strike-out, superscript,
// subscript.  Hidden text and the echo of ruler records (SO_CHARTYPE_HIDDEN
// and _BLANK) are runs of class "h", hidden by the style sheet unless
// --hidden is given; the echo of a ruler restated at a chunk start is left
// out, as the record already stands where it was met.
//
// Paragraphs.  Each paragraph is a <p> with the format in force at its
// first character: alignment, left and right indents, first-line indent
// and line spacing from twips to points (20 twips to the point, 240 twips,
// one line, is 12pt).  The indents are measured from the ends of the text
// line, the <main> box, 9360 twips wide.  An empty paragraph is an empty
// line; the paragraph end reported after a ruler record gives nothing.
// The alignment, first-line indent and spacing come from the save area at
// each chunk start, the left and right indents from what the core carries
// into the chunk (ChunkInfo::carried: the filter restates them only with
// the ruler command that sets the first-line indent), so that a chunk read
// alone is laid out as in the whole document.
//
// Tabs.  The stops are twips from the left end of the text line.  A tab
// goes to the first stop to the right of where the text before it ends,
// reckoned in the format's own measure, one column (144 twips) per
// character; the browser then places the text exactly at that stop.  The
// text between two stops is a cell: an inline box as wide as the distance
// between them (at least), so the text after the tab starts at the stop
// whatever the font.  A stop aligned on a character (VW_TAB_ALIGNED) ends its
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
// sheets on screen; the paragraph goes on in a new <p>.  A hard hyphen is
// U+2011 (non-breaking hyphen), a hard space a no-break space.
#include "render_html.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "escape.h"
#include "renderer.h"
#include "twips.h"

namespace sc {

namespace {

constexpr int32_t kLineTwips = VW_LINE_TWIPS;
constexpr uint32_t kSingleSpacing = VW_SINGLE_SPACING;  // twips, the style sheet's default
constexpr uint32_t kMinSpacing = 200;                   // below: lines would overlap
constexpr uint32_t kMaxSpacing = 14400;                 // ten inches
constexpr size_t kMaxStops = 64;
constexpr size_t kCellLimit = 64 * 1024;              // bytes of HTML waiting for a tab
constexpr size_t kCellRoom = kCellLimit + 4096;       // and what one step adds
constexpr unsigned kHiddenRun = kCharAttributeCount;  // run index of hidden text

// The style sheet.  Lengths in points; the sheet is the page of page.h
// (8.5 x 11 inches, the text line between 1-inch margins), set in the font
// of --font with one line of spacing, 240 twips, as the line height and no
// leading beyond it.  In the columns font every character is one column,
// 0.1 inch, wide: the face's advance is within a thousandth of that
// (0.6 em of 12pt) and the letter spacing takes up the rest, in sub- and
// superscripts too, whose smaller face leaves more to take up.
constexpr char kStyleSheet[] =
    "html{background:#e6e6e1}\n"
    "body{margin:0;padding:24px 0}\n";
constexpr char kStyleMain[] =
    "display:block;margin:0 auto;background:#fff;color:#111;"
    "box-shadow:0 1px 5px rgba(0,0,0,.3);";
constexpr char kStyleText[] =
    "p{margin:0;white-space:pre-wrap;overflow-wrap:break-word}\n"
    "b{font-weight:700}\n"
    "i{font-style:italic}\n"
    "u{text-decoration:underline}\n"
    "u.u2{text-decoration:underline double}\n"
    "s{text-decoration:line-through}\n"
    "sub,sup{position:relative;vertical-align:baseline;font-size:75%;line-height:0}\n"
    "sup{top:-.45em}\n"
    "sub{top:.3em}\n"
    ".c{display:inline-flex;white-space:pre;text-indent:0}\n"
    ".c>.r{margin-left:auto}\n"
    ".tab{display:inline-block;width:36pt}\n";
constexpr char kStyleColumns[] = "main,sub,sup{letter-spacing:calc(.1in - 1ch)}\n";
// On a screen narrower than the sheet, the sheet is scaled to the width
// of the window (zoom, from a container query length: the page has no
// script), so its lines keep their breaks as on paper; in print the sheet
// is the page.

constexpr int32_t kTwipsPerPixel = 15;  // 96 CSS pixels to the inch
constexpr char kHiddenOff[] = ".h{display:none}\n";
constexpr char kHiddenOn[] = ".h{color:#666;background:#f0f0ea}\n";

struct Stop {
    int32_t position;   // twips from the left end of the line
    int32_t character;  // alignment character, -1: a plain stop
};

struct Format {
    int align = SO_ALIGN_LEFT;
    int32_t left = 0;  // indents, twips
    int32_t right = 0;
    int32_t first = 0;
    uint32_t spacing = kSingleSpacing;
};

// An alignment code the page knows; any other is taken as left.
int known_align(VwWord code) {
    return code >= SO_ALIGN_LEFT && code <= SO_ALIGN_JUSTIFIED ? int(code) : SO_ALIGN_LEFT;
}

// Text built in place, for the tags written once per paragraph or cell:
// no allocation.  Room for a <p> tag with every style property at its
// longest.
class Tag {
public:
    void add(std::string_view s) noexcept {
        std::memcpy(text_ + size_, s.data(), s.size());
        size_ += s.size();
    }
    // Twips as points: 20 twips to the point, so two decimals are exact.
    void add_pt(int64_t twips) noexcept {
        if (twips < 0) {
            text_[size_++] = '-';
            twips = -twips;
        }
        size_ = size_t(std::to_chars(text_ + size_, text_ + sizeof text_, twips / 20).ptr - text_);
        int hundredths = int(twips % 20) * 5;
        if (hundredths != 0) {
            text_[size_++] = '.';
            text_[size_++] = char('0' + hundredths / 10);
            if (hundredths % 10 != 0) text_[size_++] = char('0' + hundredths % 10);
        }
        add("pt");
    }
    void drop_last() noexcept { --size_; }
    size_t size() const noexcept { return size_; }
    std::string_view view() const noexcept { return {text_, size_}; }

private:
    char text_[256];
    size_t size_ = 0;
};

// The text of a cell that waits for its tab: a buffer allocated once, of
// kCellLimit and room for what one step may add past it (the elements of
// every run closed and opened, one character), which bound() never lets
// it outgrow; a longer step still fits, by growing the buffer.  put8
// stores 8 bytes for a character as Output::put8 does.
class CellText {
public:
    CellText() : data_(new char[kCellRoom + sizeof(ShortText)]), capacity_(kCellRoom) {}

    void put8(const ShortText &t) noexcept {
        if (size_ + sizeof t > capacity_) [[unlikely]]
            grow(sizeof t);
        put8_within_limit(t);
    }
    // The 8 bytes stored past the end, as put8_within_limit stores them,
    // but not kept: the size the text would have with them, for commit().
    size_t stage8(const ShortText &t) noexcept {
        const size_t at = size_;
        const size_t size = t.size;
        std::memcpy(data_.get() + at, &t, sizeof t);
        return at + size;
    }
    void commit(size_t size) noexcept { size_ = size; }
    // The same as put8, for a caller that knows size() <= kCellLimit.
    void put8_within_limit(const ShortText &t) noexcept {
        // Both loads before the store, which may alias them (char).
        const size_t at = size_;
        const size_t size = t.size;
        std::memcpy(data_.get() + at, &t, sizeof t);
        size_ = at + size;
    }
    void append(std::string_view s) noexcept {
        if (size_ + s.size() > capacity_) [[unlikely]]
            grow(s.size());
        std::memcpy(data_.get() + size_, s.data(), s.size());
        size_ += s.size();
    }
    void clear() noexcept { size_ = 0; }
    bool empty() const noexcept { return size_ == 0; }
    size_t size() const noexcept { return size_; }
    std::string_view view() const noexcept { return {data_.get(), size_}; }

private:
    [[gnu::noinline]] void grow(size_t more) noexcept {
        size_t capacity = (size_ + more) * 2;
        char *data = new char[capacity + sizeof(ShortText)];
        std::memcpy(data, data_.get(), size_);
        data_.reset(data);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    size_t capacity_;
    size_t size_ = 0;
};

void append_pt(int64_t twips, std::string &out) {
    Tag t;
    t.add_pt(twips);
    out += t.view();
}

// The sheet of the page for lines that end at widest (sheet_width): the
// screen's zoom to the window, the printed page, and <main>.  The text box
// of <main> is the 65-column line, which the indents are measured from; a
// wider sheet widens its right padding, on screen and in print.
void append_sheet(int64_t widest, std::string &out) {
    const std::string sheet = std::to_string(sheet_width(widest) / kTwipsPerPixel) + "px";
    out += "@media screen and (max-width:" + sheet +
           "){body{container-type:inline-size}"
           "main{zoom:calc(100cqw / " +
           sheet + ")}}\n";
    out += "@page{size:", append_pt(sheet_width(widest), out), out += ' ';
    append_pt(kPageHeightTwips, out), out += ";margin:", append_pt(kPageMarginTwips, out);
    out += "}\n";
    const int64_t wider = sheet_text_width(widest) - kTextWidthTwips;
    out += "main{width:", append_pt(kTextWidthTwips, out);
    out += ";padding:", append_pt(kPageMarginTwips, out), out += ' ';
    append_pt(kPageMarginTwips + wider, out), out += ' ', append_pt(kPageMarginTwips, out);
    out += ' ', append_pt(kPageMarginTwips, out);
    // The gap between two sheets spans the sheet.
    out += "}\n.pb{margin:", append_pt(kPageMarginTwips, out), out += ' ';
    append_pt(-kPageMarginTwips - wider, out), out += ' ', append_pt(kPageMarginTwips, out);
    out += ' ', append_pt(-kPageMarginTwips, out);
    out += "}\n@media print{html,body{background:none;padding:0}main{padding:0 ";
    append_pt(wider, out), out += " 0 0;box-shadow:none}.pb{height:0;margin:0}}\n";
}

// The page's style sheet, for the font and the --hidden setting.
void append_style_sheet(const PageFont &font, bool hidden, std::string &out) {
    out += kStyleSheet;
    out += "main{";
    out += kStyleMain;
    out += "font:", append_pt(int64_t(font.half_points) * 10, out), out += '/';
    append_pt(kSingleSpacing, out);
    out += ' ', out += font.fallbacks, out += "}\n";
    out += kStyleText;
    if (font.monospaced) out += kStyleColumns;
    out += ".pb{break-before:page;height:24px;background:#e6e6e1}\n";
    append_sheet(kTextWidthTwips, out);
    out += hidden ? kHiddenOn : kHiddenOff;
}

class HtmlRenderer final : public Renderer {
public:
    explicit HtmlRenderer(const RenderContext &c) :
        out_(c.out), decoder_(c.decoder), options_(c.options), hidden_(c.options.hidden),
        font_(page_font(c.options.font)), single_byte_(c.decoder.encoding().single_byte()) {
        // A byte below 0x20 is never a character: U+FFFD, as for a value
        // past 0xFF.
        for (int b = 0; b < 256 && single_byte_; ++b) {
            std::string text;
            std::string_view g = decoder_.glyph(uint8_t(b));
            html_escape(b < 0x20 || g.empty() ? std::string_view(kReplacement) : g, text);
            single_byte_ = text.size() <= sizeof glyphs_[b].bytes;
            text.copy(glyphs_[b].bytes, text.size());
            glyphs_[b].size = uint8_t(text.size());
        }
        for (size_t i = 0; i < 30; ++i) stops_[i] = Stop{int32_t(i + 1) * 5 * kColumnTwips, -1};
        stop_count_ = 30;
    }

    Shortcuts shortcuts() noexcept override {
        Shortcuts s;
        s.char_out = &char_routine;
        s.tab_stop_add = &tab_stop_routine;
        s.restated_echo_ignored = true;
        s.whole_document = true;
        return s;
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
        short_limit_ = 0;
        if (started_) end_paragraph(false);
        if (options_.fragment) return;
        out_.write("</main>\n");
        // A line wider than Letter's widens the sheet, known only now.
        if (widest_ > kTextWidthTwips)
            out_.write("<style>\n" + html_sheet_style(widest_) + "</style>\n");
        out_.write("</body>\n</html>\n");
    }
    void begin_chunk(const ChunkInfo &c) noexcept override {
        restating_ = true;
        short_limit_ = 0;
        format_.align = known_align(c.save.paraAlign);
        format_.left = clamp_indent(c.carried.left);
        format_.right = clamp_indent(c.carried.right);
        format_.first = clamp_indent(c.save.firstIndent);
        format_.spacing = c.save.lineSpacing;
        attrs_ = 0;
        widen();
        // Inside a paragraph, past the stops of its line: tabs are gaps.
        flowing_ = c.inside;
    }
    void chunk_text() noexcept override { restating_ = false; }

    void char_out(VwWord c) noexcept override { character(c, false); }
    void char_out_ex(VwWord c, VwWord type) noexcept override {
        short_limit_ = 0;
        if (restating_) return;
        character(type == SO_CHARTYPE_BLANK ? ' ' : c, true);
    }
    void special_char_out(VwWord kind, VwWord) noexcept override {
        short_limit_ = 0;
        switch (kind) {
        case SO_SPECIAL_TAB: tab(); break;
        case SO_SPECIAL_HARD_HYPHEN: special("\xE2\x80\x91"); break;  // U+2011
        case SO_SPECIAL_PAGE_BREAK: page_break(); break;
        case SO_SPECIAL_HARD_SPACE: special("&nbsp;"); break;
        default: break;
        }
    }
    void char_attr_set(VwWord code, VwWord state) noexcept override {
        short_limit_ = 0;
        apply_char_attribute(attrs_, code, state);
    }
    void para_align_set(VwWord code) noexcept override { format_.align = known_align(code); }
    void para_indents_set(VwWord left, VwWord right, VwWord first) noexcept override {
        format_.left = clamp_indent(left);
        format_.right = clamp_indent(right);
        format_.first = clamp_indent(first);
        widen();
    }
    void para_margins_set(VwWord left, VwWord right) noexcept override {
        format_.left = clamp_indent(left);
        format_.right = clamp_indent(kLineTwips - int64_t(clamp_indent(right)));
        widen();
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
        const bool aligned = s.type == VW_TAB_ALIGNED;
        new_stops_[new_count_++] = Stop{s.position, aligned ? int32_t(s.character) : -1};
    }
    void tab_stops_end() noexcept override {
        if (!collecting_) return;
        collecting_ = false;
        std::swap(stops_, new_stops_);
        stop_count_ = new_count_;
    }
    // A list that the core restates: the stops with no virtual call each.
    void tab_stops_set(const TabStopRec *stops, size_t count) noexcept override {
        tab_stops_begin();
        for (size_t i = 0; i < count; ++i) HtmlRenderer::tab_stop_add(stops[i]);
        tab_stops_end();
    }
    void break_out(VwWord type, VwWord, const BreakInfo &info) noexcept override {
        short_limit_ = 0;
        if (type == SO_BREAK_PARAGRAPH) end_paragraph(!info.ends_ruler);
        else if (type == SO_BREAK_EOF && started_) end_paragraph(false);
    }

private:
    enum class Cell { line, aligned };

    // SOCharOut from the filter itself (Shortcuts::char_out).  Most
    // characters are the next one of a run already open, in the text since
    // the last stop, one column further on the line; the rest, and the
    // first after any other call, take the way of every character.  One
    // test tells the two apart and keeps the run within kCellLimit: the
    // glyph goes to the end of the run's buffer, where it stays only if
    // the run's new size is below short_limit_ (0 while characters must
    // take the long way).  The filter's characters are bytes, 0x20 to
    // 0xFF, so the index stays in the table.
    static VwWord char_routine(VwWord c, VwWord, VwWord self) noexcept {
        auto *r = static_cast<HtmlRenderer *>(reinterpret_cast<Renderer *>(self));
        const ShortText *glyph = r->glyphs_ + uint8_t(c);
        const size_t size = r->seg_.stage8(*glyph);
        if (size >= r->short_limit_) [[unlikely]]
            return r->slow_character(c);
        r->seg_.commit(size);
        r->x_ += kColumnTwips;
        return size;  // SOCharOut's answer is not read: what is at hand
    }
    static VwWord tab_stop_routine(const TabStopRec *stop, VwWord, VwWord self) noexcept {
        static_cast<HtmlRenderer *>(reinterpret_cast<Renderer *>(self))->tab_stop_add(*stop);
        return 0;
    }
    // A character that char_routine did not keep: one of a run that it
    // takes, past kCellLimit, or one that must take the long way.
    [[gnu::noinline]] VwWord slow_character(VwWord c) noexcept {
        if (short_limit_ != 0 && c <= 0xFF) {
            seg_.put8_within_limit(glyphs_[c]);
            x_ += kColumnTwips;
            bound();
            return 0;
        }
        character(c, false);
        return 0;
    }
    // Whether the next character can take char_routine's short way: the
    // state it tests changes only in character() and bound(), which set
    // short_limit_ from it, and in the other routines, which set it to 0.
    void refresh_slow() noexcept {
        const bool fast = single_byte_ && cell_ == Cell::line && started_ && open_set_ == attrs_;
        short_limit_ = fast ? kCellLimit + 1 : 0;
    }

    // The sheet holds the widest line of any format in force (page.h).
    void widen() noexcept {
        widest_ = std::max(widest_, line_end(format_.left, format_.right, format_.first));
    }
    // The paragraph begins with its first character, tab or special
    // character: its format is the one in force then, every line of it at
    // least two columns wide (page.h).
    void start_item() noexcept {
        if (started_) return;
        started_ = true;
        para_ = format_;
        para_.right = laid_out_right_indent(para_.left, para_.right, para_.first);
        cell_start_ = x_ = int64_t(para_.left) + para_.first;
    }
    void ensure_p() noexcept {
        if (p_open_) return;
        p_open_ = true;
        Tag tag;
        tag.add("<p style=\"");
        const size_t bare = tag.size();
        // By alignment code: left, right, centred, justified.
        static const char *const kAlign[] = {"", "", "right", "center", "justify"};
        if (para_.align != SO_ALIGN_LEFT)
            tag.add("text-align:"), tag.add(kAlign[para_.align]), tag.add(";");
        if (para_.left != 0) tag.add("margin-left:"), tag.add_pt(para_.left), tag.add(";");
        if (para_.right != 0) tag.add("margin-right:"), tag.add_pt(para_.right), tag.add(";");
        if (para_.first != 0 && !continuation_)
            tag.add("text-indent:"), tag.add_pt(para_.first), tag.add(";");
        uint32_t spacing = para_.spacing < kMinSpacing   ? kMinSpacing
                           : para_.spacing > kMaxSpacing ? kMaxSpacing
                                                         : para_.spacing;
        if (spacing != kSingleSpacing) tag.add("line-height:"), tag.add_pt(spacing), tag.add(";");
        if (tag.size() == bare) {
            out_.write("<p>");
            return;
        }
        tag.drop_last();
        tag.add("\">");
        out_.write(tag.view());
    }

    // The elements of the runs open in the text being collected, outermost
    // first (run indices: table rows, kHiddenRun).  Most characters change
    // no run: with the same set open already there is nothing to do.
    void sync(unsigned want) noexcept {
        if (want == open_set_) return;
        open_set_ = want;
        unsigned list[kCharAttributeCount + 1];
        size_t n = 0;
        if (want & (1u << kHiddenRun)) list[n++] = kHiddenRun;
        for (unsigned i = 0; i < kCharAttributeCount; ++i)
            if (want & (1u << i)) list[n++] = i;
        size_t keep = 0;
        while (keep < depth_ && keep < n && open_[keep] == list[keep]) ++keep;
        while (depth_ > keep) close_element(open_[--depth_]);
        for (; depth_ < n; ++depth_) {
            open_[depth_] = list[depth_];
            target_->append(list[depth_] == kHiddenRun ? std::string_view("<span class=\"h\">")
                                                       : kCharAttributes[list[depth_]].html_open);
        }
    }
    void close_element(unsigned run) noexcept {
        target_->append(run == kHiddenRun ? std::string_view("</span>")
                                          : kCharAttributes[run].html_close);
    }
    void flush_decoder() noexcept {
        if (single_byte_) return;
        decoder_.flush(scratch_);
        escape_scratch();
    }
    void escape_scratch() noexcept {
        if (scratch_.empty()) return;
        escaped_.clear();
        html_escape(scratch_, escaped_);
        target_->append(escaped_);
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
        const bool shown = !hidden || hidden_;  // takes room on the line
        if (cell_ == Cell::aligned && shown && c == align_char_) close_cell();
        sync(attrs_ | (hidden ? 1u << kHiddenRun : 0));
        if (c < 0x20 || c > 0xFF) {
            flush_decoder();
            target_->append(kReplacement);
        } else if (single_byte_) {
            target_->put8(glyphs_[c]);
        } else {
            decoder_.put(uint8_t(c), scratch_);
            escape_scratch();
        }
        if (shown && cell_ == Cell::line) x_ += kColumnTwips;
        bound();
        refresh_slow();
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
            bound();
            return;
        }
        // A stop at or past the right end of the line is the line's end:
        // the tab fills the rest of the line and the text after it starts
        // the next line, at the left indent (page.h).
        const int64_t end = kLineTwips - int64_t(para_.right);
        if (stop->position >= end) {
            cell_end_ = std::max<int64_t>(end, cell_start_);
            close_cell();
            out_.write("<br>");
            cell_start_ = x_ = para_.left;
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
        Tag tag;
        tag.add("<span class=\"c\" style=\"min-width:");
        tag.add_pt(cell_end_ - cell_start_);
        tag.add("\">");
        out_.write(tag.view());
        if (!seg_.empty()) {
            out_.write("<span>");
            out_.write(seg_.view());
            out_.write("</span>");
        }
        if (!pre_.empty()) {
            out_.write("<span class=\"r\">");
            out_.write(pre_.view());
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
            out_.write(seg_.view());
            seg_.clear();
            flowing_ = true;
        }
        refresh_slow();
    }
    // Writes what is pending of the paragraph and closes its <p>.  True if
    // a <p> was written.
    bool finish_piece() noexcept {
        if (cell_ == Cell::aligned) close_cell();
        boundary();
        if (!seg_.empty()) {
            ensure_p();
            out_.write(seg_.view());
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
    const PageFont &font_;
    bool single_byte_;               // characters through glyphs_
    ShortText glyphs_[256]{};        // escaped text of each byte (empty in a
                                     // code page of several bytes, which
                                     // char_routine then only stores)
    std::string scratch_, escaped_;  // a multi-byte code page's UTF-8

    bool restating_ = false;
    // Above the most bytes the run may hold after a character that takes
    // char_routine's short way: kCellLimit + 1 while the next character
    // may, else 0 (see refresh_slow).
    size_t short_limit_ = 0;
    Format format_;                                // in force
    int64_t widest_ = 0;                           // line_end of the widest format
    unsigned attrs_ = 0;                           // bit i: kCharAttributes[i] on
    std::array<Stop, kMaxStops> stop_lists_[2]{};  // the two below, swapped at the end of a list
    Stop *stops_ = stop_lists_[0].data();          // in force
    Stop *new_stops_ = stop_lists_[1].data();      // being reported
    size_t stop_count_ = 0, new_count_ = 0;
    bool collecting_ = false;

    // The paragraph being written.
    bool started_ = false;
    bool p_open_ = false;
    bool continuation_ = false;  // after a page break in it
    bool flowing_ = false;       // tabs are gaps from here on
    Format para_;
    int64_t x_ = 0;  // where the text ends, twips
    int64_t cell_start_ = 0, cell_end_ = 0;
    Cell cell_ = Cell::line;
    int32_t align_char_ = -1;
    CellText seg_, pre_;  // text since the last stop; an aligned field's first part
    CellText *target_ = &seg_;
    unsigned open_[kCharAttributeCount + 1];
    size_t depth_ = 0;
    unsigned open_set_ = 0;  // the runs open_ holds, as sync's set
};

}  // namespace

std::string html_style_sheet(const RenderOptions &options) {
    std::string sheet;
    append_style_sheet(page_font(options.font), options.hidden, sheet);
    return sheet;
}

std::string html_sheet_style(int64_t widest) {
    std::string style;
    if (widest > kTextWidthTwips) append_sheet(widest, style);
    return style;
}

std::unique_ptr<Renderer> make_html_renderer(const RenderContext &c) {
    return std::make_unique<HtmlRenderer>(c);
}

}  // namespace sc
