// SPDX-License-Identifier: Apache-2.0
// The paragraph and run model of the editable word-processor documents
// (--to odt, --to docx): one renderer that turns the filter's calls into
// paragraphs with their format and runs of characters with their
// attributes, and hands those to a writer of one format.  The two writers
// (render_odt.cpp, render_docx.cpp) hold only what differs between the
// formats: their XML and the parts of their zip container.
//
// Paragraphs.  Each paragraph takes the format in force at its first
// character, tab or special character: alignment, left and right indents
// (twips from the ends of the 9360-twip text line), first-line indent,
// line spacing (240 twips, one line) and the tab stops (twips from the
// left end of the line; an aligned stop with its alignment character, a
// byte of the document's code page).  The formats are kept in a table of
// paragraph styles: a paragraph names the style of its format, so rulers
// that repeat a format share one style, and the writers write the table
// once the text is done (both formats let the styles part follow the
// text part in the container).  The table holds kMaxParagraphStyles
// formats; a document with more distinct ones (none that a person wrote)
// sets the paragraphs beyond in the default style, so memory stays flat.
// A paragraph's format is laid out as the page rules of page.h say (every
// line at least two columns, no stop past the end of the line), and the
// page is as wide as the widest line of any format in force; the writers
// write it with the styles, after the text.  The model follows where the
// text ends on the line (one column a character, a tab to its stop), as
// the HTML page does, so that a writer knows where each aligned tab field
// ends (fields()).
//
// Alignment, first-line indent and line spacing come from the save area
// at each chunk start, left and right indents from what the core carries
// into the chunk (ChunkInfo::carried; the filter restates them only with
// the ruler command that sets the first-line indent).  This is the HTML
// output's reading of the calls.
//
// Runs.  Characters with the same attributes in force (kCharAttributes,
// and hidden text) are one run; the writer gets the text of a run as XML
// character data (UTF-8, escaped by html_escape) in pieces of about
// kRunPiece bytes, each with the run's set.  Hidden text (character type
// 6) is a run with kHiddenRun set: the word processor's hidden text, or,
// with --hidden, text shown in grey as on the HTML page.  The letters of
// ruler records are the format they set, not text: the core leaves their
// echo out (Shortcuts::ruler_echo_ignored), unless --hidden shows them as
// it shows hidden text.  The echo of a ruler restated at a chunk start is
// always left out: the record already stands where it was met.
//
// Special characters.  A tab is the format's tab; the hard space (kind 6)
// a no-break space (U+00A0); the hard hyphen (kind 3) a non-breaking
// hyphen; a page break (kind 4) ends the paragraph there and the rest of
// it starts the next page, as a paragraph of the same format without its
// first-line indent, which the writer opens after a page break (neither
// format has a page break inside a paragraph that both read alike).  A
// page break with nothing after it before the
// next paragraph goes to that paragraph; at the end of the document it is
// dropped.  Other kinds give nothing, as in the text output.
//
// An empty paragraph is an empty paragraph; the paragraph end that the
// filter reports after a ruler record met in the text gives nothing.  A
// paragraph of hidden text alone (a hidden note, a ruler record on its
// line with --hidden) has its paragraph end hidden as well where the format has that
// (DOCX), so it takes no line, as in the text output; the word processor
// of the tests hides such a paragraph in ODT by itself.
#ifndef SPT_HOST_DOCUMENT_MODEL_H
#define SPT_HOST_DOCUMENT_MODEL_H

#include <array>
#include <bit>
#include <cstddef>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "char_attributes.h"
#include "escape.h"
#include "renderer.h"
#include "twips.h"
#include "zip_writer.h"

namespace sc {

inline constexpr size_t kMaxTabStops = 64;
inline constexpr size_t kMaxParagraphStyles = 4096;
inline constexpr size_t kRunPiece = 32 * 1024;               // bytes of run text per call
inline constexpr size_t kRunBuffer = kRunPiece + 64;         // room for the last character's store
inline constexpr unsigned kHiddenRun = kCharAttributeCount;  // bit of hidden text in a run set
inline constexpr unsigned kRunSets = 1u << (kCharAttributeCount + 1);

struct TabStop {
    int32_t position;   // twips from the left end of the line
    int32_t character;  // alignment character (a document byte), -1: a plain stop
};

// An aligned tab field of the paragraph being written: the stop its tab
// went to, and where its last character ends (the stop itself for a field
// without its alignment character), twips from the left end of the line.
struct AlignedField {
    int32_t stop;
    int32_t end;
};

struct ParagraphFormat {
    int align = SO_ALIGN_LEFT;  // SO_ALIGN_...
    int32_t left = 0;           // indents, twips
    int32_t right = 0;
    int32_t first = 0;
    uint32_t spacing = VW_SINGLE_SPACING;  // line spacing, twips
    uint32_t stop_count = 0;
    std::array<TabStop, kMaxTabStops> stops{};

    bool operator==(const ParagraphFormat &o) const noexcept;
    uint64_t hash() const noexcept;  // of what equality compares
    // A copy of what equality compares (the stops in use, not all 64).
    void copy_from(const ParagraphFormat &o) noexcept;
};

// Puts a stop into a list kept in order of position, one stop per
// position (the later one stays).  A stop past the last (as a ruler's come)
// is appended here, its two words stored one by one (a stop made on the
// stack and copied as one word waits for its two stores to land, at every
// one of a ruler's 30 stops); any other goes to insert_stop, out of line.
void insert_stop(ParagraphFormat &f, const TabStop &stop) noexcept;
inline void add_stop(ParagraphFormat &f, int32_t position, int32_t character) noexcept {
    const uint32_t i = f.stop_count;
    if ((i == 0 || f.stops[i - 1].position < position) && i < kMaxTabStops) [[likely]] {
        f.stops[i].position = position;
        f.stops[i].character = character;
        f.stop_count = i + 1;
        return;
    }
    insert_stop(f, TabStop{position, character});
}
inline void add_stop(ParagraphFormat &f, const TabStop &stop) noexcept {
    add_stop(f, stop.position, stop.character);
}

// What add_stop of each of from's stops in turn makes of into, in one pass
// over both lists (each in order of position, one stop a position): a stop
// of from at a position into has replaces it; of from's other positions,
// the first that find room among kMaxTabStops are added.
void merge_stops(ParagraphFormat &into, const ParagraphFormat &from) noexcept;

// The stops a word processor sets by itself: one every five columns (the
// format's default interval), counted from the origin of its stops.
inline constexpr int32_t kDefaultTabTwips = VW_DEFAULT_TAB_INTERVAL * VW_TWIPS_PER_COLUMN;

// How many of f's stops, from the first, a writer writes: those at the end
// that are the default stops after the last one kept (plain stops one
// interval apart, on the interval's grid from origin) go without saying.
uint32_t written_stops(const ParagraphFormat &f, int32_t origin) noexcept;

// Text goes into the XML through html_escape (escape.h): its references
// are XML's too, and what it replaces by U+FFFD (control characters,
// noncharacters, bytes outside UTF-8) covers what XML 1.0 does not allow.

class WordDocumentRenderer : public Renderer {
public:
    explicit WordDocumentRenderer(const RenderContext &c);

    Shortcuts shortcuts() noexcept override;
    void begin_document(const DocumentInfo &d) noexcept override;
    void end_document() noexcept override;
    void begin_chunk(const ChunkInfo &c) noexcept override;
    void chunk_text() noexcept override { restating_ = false; }

    void char_out(VwWord c) noexcept override { character(c, false); }
    void char_out_ex(VwWord c, VwWord type) noexcept override;
    void special_char_out(VwWord kind, VwWord arg) noexcept override;
    void char_attr_set(VwWord code, VwWord state) noexcept override {
        short_limit_ = 0;
        apply_char_attribute(attrs_, code, state);
    }
    void para_align_set(VwWord code) noexcept override;
    void para_indents_set(VwWord left, VwWord right, VwWord first) noexcept override;
    void para_margins_set(VwWord left, VwWord right) noexcept override;
    void para_spacing_set(VwWord a, VwWord spacing, VwWord c, VwWord d) noexcept override;
    void tab_stops_begin() noexcept override;
    // Inline, for tab_stop_routine.
    void tab_stop_add(const TabStopRec &s) noexcept override {
        // Stops past ten inches either way are off any page.
        if (!collecting_ || s.position > kMaxIndent || s.position < -kMaxIndent) return;
        add_stop(new_stops_, int32_t(s.position),
                 s.type == VW_TAB_ALIGNED && s.character >= 0 && s.character <= 0xFF
                     ? int32_t(s.character)
                     : -1);
    }
    void tab_stops_end() noexcept override;
    // A ruler's list that the core restates: the stops with no call each.
    void tab_stops_set(const TabStopRec *stops, size_t count) noexcept override {
        tab_stops_begin();
        for (size_t i = 0; i < count; ++i) WordDocumentRenderer::tab_stop_add(stops[i]);
        tab_stops_end();
    }
    void break_out(VwWord type, VwWord arg, const BreakInfo &info) noexcept override;

    // The most bytes the text part of a document this large can have
    // (document_model.cpp says why): for the zip64 field of its entry.
    uint64_t text_part_bound(const DocumentInfo &d) const noexcept;

protected:
    // What a writer of one format writes.  xml_ collects the text part;
    // the model passes it on to the container as it grows (drain()).  A
    // paragraph's start tag is known only at its end (its tabs may still
    // bring stops), so the model has the writer put the tag that the
    // paragraph's start gives into xml_ at once, the content after it, and
    // has it written again in place at the end where it came out otherwise
    // (most paragraphs keep theirs): the content is written once, where it
    // stays.  What is after body_at_ the model has not passed on yet.
    virtual void open_document(const DocumentInfo &d) = 0;  // the parts before the text
    // Appends the start tag to out, and nothing else: the model may ask
    // for a paragraph's tag twice.  style -1: the default style.
    // hidden_mark: the paragraph holds only hidden text, and its end is
    // hidden too (where the format can say so).  page_break: a page break
    // comes before it.  fields(): the tag may hold them (start_has_fields).
    virtual void open_paragraph(int style, bool hidden_mark, bool page_break, std::string &out) = 0;
    // Whether open_paragraph writes the aligned fields of the paragraph.
    virtual bool start_has_fields() const = 0;
    // The tag that stands, once a paragraph's: what the writer keeps of it
    // (open_paragraph keeps nothing), with the arguments it was made of.
    virtual void paragraph_opened(int style, bool page_break) = 0;
    virtual void text(std::string_view escaped, unsigned run) = 0;
    virtual void tab(unsigned run) = 0;
    virtual void no_break_hyphen(unsigned run) = 0;
    virtual void close_paragraph() = 0;
    virtual void close_document() = 0;  // the text's end, the styles

    const std::vector<ParagraphFormat> &styles() const { return styles_; }
    // The names a person reads, one per style: its format in the letters
    // of the ruler that sets it ("L10,R60,I5,J C,Spacing 2"), and " (2)",
    // " (3)", ... after a name that formats with other tab stops share.
    std::vector<std::string> style_names() const;
    bool run_used(unsigned run) const { return used_runs_[run]; }
    bool hidden_shown() const { return hidden_; }
    const PageFont &font() const { return font_; }
    const RenderOptions &options() const { return options_; }
    // The aligned fields of the paragraph being opened (open_paragraph),
    // as far as it is known then: all of them, unless the paragraph is
    // longer than it may be held.
    const std::vector<AlignedField> &fields() const { return fields_; }
    // The page's width (sheet_width, page.h): known once the text is done.
    int64_t page_width() const { return sheet_width(widest_); }
    // A style's right indent on that page (sheet_right_indent).
    int64_t page_right(int32_t right) const { return sheet_right_indent(right, widest_); }
    std::string_view glyph(int32_t byte) const noexcept;  // of an alignment character
    // The most bytes of the text part that one call writing text (a
    // character, a special character, a paragraph end) can add to it.
    virtual size_t most_xml_per_call() const = 0;
    // The most bytes of a character's text in a run: two characters (a
    // lead byte held back by the code page's decoder and found invalid,
    // then the byte itself), each at most 6 bytes escaped ("&quot;").
    static constexpr size_t kMostCharacterXml = 12;
    // The most bytes a twips value takes in decimal ("-2147483648").
    static constexpr size_t kMostNumber = 11;
    // Writes xml_ into the entry being written and empties it.
    void drain() noexcept;

    ZipWriter zip_;
    std::string xml_;
    size_t body_at_ = 0;  // xml_ from here on: the paragraph's, not passed on yet

private:
    // SOCharOut from the filter itself, User2 being this renderer: one call
    // per character.  A character of the run open since the last other call
    // is one 8-byte store (the buffer has room past kRunPiece, and the run
    // stays below it between calls).  One test tells it from every other
    // and keeps the run below kRunPiece: the glyph goes to the run's end,
    // where it stays only if the run's new size is below short_limit_ (0
    // while characters must go to character()).  The filter's characters
    // are bytes, 0x20 to 0xFF, so the index stays in the table.
    static VwWord char_routine(VwWord c, VwWord, VwWord self) noexcept {
        auto *r = static_cast<WordDocumentRenderer *>(reinterpret_cast<Renderer *>(self));
        // The glyph in a register and the size counted before the store,
        // which may alias anything for the compiler.
        uint64_t glyph;
        std::memcpy(&glyph, &r->xml_glyphs_[uint8_t(c)], sizeof glyph);
        const size_t at = r->run_size_;
        const size_t end = at + glyph_size(glyph);
        std::memcpy(r->run_buffer_ + at, &glyph, sizeof glyph);
        if (end >= r->short_limit_) [[unlikely]]
            return r->character_slow(c, end);
        r->run_size_ = end;
        r->x_ += kColumnTwips;  // one column further (advance)
        return end;             // SOCharOut's answer is not read: what is at hand
    }
    // SOTabStopAdd the same way: 30 calls at every chunk start under a ruler.
    static VwWord tab_stop_routine(const TabStopRec *stop, VwWord, VwWord self) noexcept {
        static_cast<WordDocumentRenderer *>(reinterpret_cast<Renderer *>(self))
            ->WordDocumentRenderer::tab_stop_add(*stop);
        return 0;
    }
    // ShortText::size of a ShortText read as one word.
    static size_t glyph_size(uint64_t glyph) noexcept {
        static_assert(offsetof(ShortText, size) == 7);
        if constexpr (std::endian::native == std::endian::little) return size_t(glyph >> 56);
        else return size_t(glyph & 0xFF);
    }
    // Out of line, and called last, so that the short way stays short.  A
    // character that char_routine did not keep: the one that fills the
    // run's piece (its glyph stored, end the run's size with it), or one
    // that must go to character().
    [[gnu::noinline]] VwWord character_slow(VwWord c, size_t end) noexcept {
        if (short_limit_ != 0 && c <= 0xFF) {
            run_size_ = end;
            x_ += kColumnTwips;
            flush_run();
            return 0;
        }
        character(c, false);
        return 0;
    }
    void character(VwWord c, bool hidden) noexcept;
    void start_item() noexcept;
    void open_piece() noexcept;
    void write_start(bool at_end) noexcept;
    void commit() noexcept;
    void end_piece() noexcept;
    void take_stops() noexcept;
    void flush_run() noexcept;
    void flush_decoder() noexcept;
    void add_decoded() noexcept;
    void add_run(std::string_view s) noexcept;
    void emit_text(std::string_view s) noexcept;
    void emit_run() noexcept;
    void set_run(unsigned run) noexcept;
    void page_break() noexcept;
    void follow_tab() noexcept;
    void end_field() noexcept;
    // The text takes one more column, if shown, at character c.
    void advance(VwWord c, bool shown) noexcept {
        if (!shown) return;
        if (field_ >= 0) [[unlikely]]
            return advance_field(c);
        x_ += kColumnTwips;
    }
    void advance_field(VwWord c) noexcept;
    void widen() noexcept;
    static void lay_out(ParagraphFormat &f) noexcept;
    void end_paragraph(bool keep_empty) noexcept;
    // The style of format f, -1 where the table is full.
    int style_of(const ParagraphFormat &f);
    // The style of the paragraph; without add only where it is the one
    // kept (last_key_), kUnknownStyle else.
    static constexpr int kUnknownStyle = -3;
    int paragraph_style(bool add) noexcept;

    Decoder &decoder_;
    const RenderOptions &options_;
    const bool hidden_;
    const bool single_byte_;
    const PageFont &font_;
    std::array<std::string, 256> glyphs_;  // UTF-8 of each byte
    ShortText xml_glyphs_[256]{};          // the same, escaped

    // kRunPiece while char_routine may keep a character of the open run: a
    // piece of a paragraph is open, its run is attrs_ without hidden text,
    // no aligned field is open (advance), and the code page has a byte a
    // character.  0 else, and after every call but SOCharOut: character()
    // works it out again.
    size_t short_limit_ = 0;
    bool restating_ = false;
    ParagraphFormat format_;  // in force
    int64_t widest_ = 0;      // line_end of the widest format in force
    unsigned attrs_ = 0;
    ParagraphFormat new_stops_;  // stops being reported
    bool collecting_ = false;
    uint64_t stops_version_ = 0;  // counts the stop lists reported
    // Counts the stop lists in force that differ from the one before.
    uint64_t stops_generation_ = 0;
    uint64_t taken_stops_ = 0;  // the list that take_stops() took last

    std::vector<ParagraphFormat> styles_;
    // The styles by hash: open addressing, a style looked for from the slot
    // of its hash's low bits on; twice as many slots as styles, so a look-up
    // probes a slot or two.  A slot holds the style + 1 in its kStyleBits
    // low bits (0: free) and the hash's other bits above them, so that a
    // probe reads the slot alone unless the style is likely the one.
    static constexpr size_t kStyleSlots = 2 * kMaxParagraphStyles;
    static constexpr unsigned kStyleBits = 16;
    static constexpr uint64_t kStyleMask = (uint64_t(1) << kStyleBits) - 1;
    static_assert((kStyleSlots & (kStyleSlots - 1)) == 0 && kMaxParagraphStyles < kStyleMask);
    std::vector<uint64_t> style_slots_;
    ParagraphFormat last_format_;  // the format looked up last, and its style
    int last_style_ = -2;
    std::bitset<kRunSets> used_runs_;

    // The paragraph being written.
    bool started_ = false;        // its first item has come
    bool piece_ = false;          // the part being written has begun
    bool open_ = false;           // its start tag stands
    bool tabbed_ = false;         // a tab has come: para_ holds its stops
    bool shown_ = false;          // something of the piece is shown
    bool hidden_text_ = false;    // and something hidden
    bool continuation_ = false;   // after a page break in it
    bool break_pending_ = false;  // a page break awaits the next piece
    ParagraphFormat para_;
    ParagraphFormat laid_out_;         // para_ as the page holds it (write_start)
    size_t tag_at_ = 0;                // where its start tag is in xml_, up to body_at_
    int predicted_style_ = -1;         // of that tag: the style its start gave
    std::string tag_;                  // the tag as its end gives it
    uint64_t para_generation_ = 0;     // stops_generation_ at its start
    bool para_stops_changed_ = false;  // a tab took other stops since
    // What the style of a paragraph follows from (paragraph_style), and
    // the style: of the last paragraph whose stops were those it began with.
    struct StyleKey {
        uint64_t generation = UINT64_MAX;
        bool continuation = false;
        int align = 0;
        int32_t left = 0, right = 0, first = 0;
        uint32_t spacing = 0;
        int style = -1;
    };
    StyleKey last_key_;
    int64_t x_ = 0;                     // where its text ends (follow_tab)
    int32_t field_ = -1;                // the open field's alignment character
    int32_t field_stop_ = 0;            // and its stop
    bool field_char_seen_ = false;      // the character has come
    std::vector<AlignedField> fields_;  // the fields of the paragraph
    unsigned run_ = 0;                  // set of the text in run_buffer_
    char run_buffer_[kRunBuffer];       // in the object: its address is no load
    size_t run_size_ = 0;               // below kRunPiece between calls
    std::string escaped_;
    std::string scratch_;
};

}  // namespace sc

#endif
