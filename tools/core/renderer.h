// SPDX-License-Identifier: Apache-2.0
// The renderer interface of the hosts.
//
// The host core (host.h) binds the filter, feeds it the document and turns
// every output routine call into one call on a Renderer, on the thread that
// reads the document, in the order the filter makes them.  A renderer only
// writes: it never calls into the filter and cannot change how the document
// is divided into chunks (the core answers SOBreakOut itself and tells the
// renderer the answer), so a chunk read on its own through the chunk index
// reaches a renderer as exactly the same calls as in a full reading.
//
// What a renderer receives, in order, for one output:
//   begin_document(info)                  once
//   section_type_set(0)                   once, except when a single chunk
//                                         is read alone (--chunk N)
//   begin_chunk(chunk)                    for each chunk read:
//     ... restating calls ...             the format and attributes in force
//   chunk_text()                          the chunk's own bytes begin
//     ... output routine calls ...
//   end_chunk(chunk)
//   end_document()                        once, also after a failed read
//
// Within a chunk the calls are the 13 output routines of the filter, one
// method each, with the routine's own arguments as the filter passed them
// (whole words; User1 and User2 are the host's and are not passed on).
// Every chunk starts with the format in force (the default ruler or the
// ruler re-read from its record, echo included) and the attributes still
// on, so a renderer keeps no state from one chunk to the next that it
// could not rebuild from these reports.  chunk_text() separates these
// restating calls from those that the chunk's own bytes cause (the core
// sees it in the filter's position: the restating calls are made before
// the reader has taken the chunk's first byte); a renderer that shows the
// text of ruler records uses it to show each record once, where it stands.
// Not everything in force is restated: the filter reports an alignment, and
// a first-line indent of 0, only when they change, so a chunk read alone
// may carry neither.  ChunkInfo::save holds them as the chunk starts
// (paraAlign, firstIndent, lineSpacing, the attribute flags in attrOn), and
// ChunkInfo::carried the left and right indents, which the filter restates
// only at some rulers (a chunk read alone gets those the whole reading has).
//
// In text mode a renderer passes characters through decoder.put() and
// calls decoder.flush() before anything that is not a character (for code
// pages with characters of several bytes); decoder.glyph() gives the text
// of one byte alone, for annotations.
//
// Shortcuts.  A renderer may let the core do part of its work, for speed
// (shortcuts(), asked each time the core starts a reading with it): the
// routines it ignores (ignored_routines<R>(), those whose method R does
// not override) are left out of the filter's table, so the filter skips
// those calls; the echo of a ruler read again at a chunk start can be
// dropped by the core until the chunk's own text begins; and the
// characters 0x00 to 0xFF, when each stands for a fixed text whatever the
// state, are written by the core straight from the renderer's table into
// its Output (Output::put8), without a call on the renderer.  A renderer
// then never sees those calls; chunk_text() comes before the first call
// it does see that the chunk's own bytes cause.  A renderer that must see
// every character but keeps state the table cannot carry may instead give
// a routine of its own for SOCharOut (and SOTabStopAdd), which the filter
// calls directly (one indirect call per character rather than the core's
// and then the renderer's); it too may see characters before
// chunk_text().  The default is no shortcut: every call reaches the
// renderer.
//
// How the core reads for a renderer is also the renderer's to ask
// (Shortcuts::whole_document, ruler_chunks): an output of the whole
// document gets the same text however the chunks fall.
//
// Renderers write through RenderContext::out, a large buffer in front of
// the output file: one put() or put8() per character, no formatting
// library.  The document's bytes are characters of its code page:
// RenderContext::decoder turns them into UTF-8 (code page 437 by
// default).  Methods are noexcept: they run inside the filter's call and
// nothing may unwind through it.
#ifndef SPT_HOST_RENDERER_H
#define SPT_HOST_RENDERER_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "encoding.h"
#include "output.h"
#include "page.h"
#include "vs_spt.h"

namespace sc {

// Lines of filled text are at least this wide, at most as wide as a ruler
// can reach (999 columns).
constexpr unsigned kMinWidth = 10, kMaxWidth = 999;

// Options of the command line that change what a renderer writes.
struct RenderOptions {
    bool hidden = false;                    // --hidden: show hidden text and ruler echoes
    FontChoice font = FontChoice::columns;  // --font, for outputs that set one
    bool fragment = false;                  // html: the chunks' markup alone, without the page
                                            // around it (the viewer puts it in its own page)
    uint32_t width = 0;                     // --width: text filled into lines of this many
                                            // columns (kMinWidth to kMaxWidth); 0: one
                                            // line a paragraph
    std::string lang = kDefaultLanguage;    // --lang: the document's language (odt, docx)
};

// What a renderer is given when it is made.
struct RenderContext {
    Output &out;       // where the rendering goes
    Decoder &decoder;  // document bytes to UTF-8, per document
    const RenderOptions &options;
};

struct DocumentInfo {
    std::string_view path;  // the input as named on the command line
    std::string_view name;  // its last component ("standard input" for -)
    uint64_t size;          // bytes
    bool single_chunk;      // --chunk N: only one chunk will follow
};

// What a reading of the whole document has in force as a chunk's own text
// begins and the save area does not hold.  The filter restates the left and
// right indents only at a ruler's "I" command (or when it resets a first-line
// indent), so after a ruler record without one the whole reading carries
// them on from an earlier ruler; and the tab of an aligned field reported
// ahead of the field, in an earlier chunk, is reported again where it stands
// (Session::repeated_tab).  A chunk read again from its entry starts from
// these: ChunkInfo::carried, and the indents reported while the chunk
// restates its ruler are given as these (the filter's margins, outside the
// save area, are those of whatever it read last).
struct CarriedFormat {
    static constexpr uint32_t kNoTab = UINT32_MAX;
    int32_t left = 0;               // indents as SOParaIndentsSet gives them, twips: from
    int32_t right = 0;              // the left end and from the right end of the text line
    uint32_t pending_tab = kNoTab;  // position of the tab an aligned field
                                    // reported ahead; kNoTab: none
};

struct ChunkInfo {
    uint32_t number;          // 0 for the chunk at the start of the file
    uint32_t position;        // file position of its first byte
    SptSave save;             // the save area it starts from
    CarriedFormat carried{};  // the indents in force as it starts
    bool inside = false;      // the reading starts inside the chunk, where an
                              // earlier one was cut (Session::read_step): its
                              // paragraph is already open and its line long
};

// The core's answer to one SOBreakOut call, with what it knows about it.
struct BreakInfo {
    VwWord answer;    // the value returned to the filter
    bool ends_chunk;  // type 1 answered with 1: the chunk ends here
    bool ends_ruler;  // type 1 that closes a ruler record met in the
                      // text (the filter reports that as a paragraph
                      // end although no 0x0D stands there)
};

// The output routines that the filter calls, in the order of their
// numbers: X(routine number, routine name, Renderer method).  The one list
// behind every table that goes by routine (ignored_routines() below, the
// names of call_list.h).
#define SC_OUTPUT_ROUTINES(X)                                  \
    X(SO_CHAROUT, "SOCharOut", char_out)                       \
    X(SO_CHAROUTEX, "SOCharOutEx", char_out_ex)                \
    X(SO_SPECIALCHAROUT, "SOSpecialCharOut", special_char_out) \
    X(SO_CHARATTRSET, "SOCharAttrSet", char_attr_set)          \
    X(SO_PARAALIGNSET, "SOParaAlignSet", para_align_set)       \
    X(SO_PARAINDENTSSET, "SOParaIndentsSet", para_indents_set) \
    X(SO_TABSTOPSBEGIN, "SOTabStopsBegin", tab_stops_begin)    \
    X(SO_TABSTOPSEND, "SOTabStopsEnd", tab_stops_end)          \
    X(SO_TABSTOPADD, "SOTabStopAdd", tab_stop_add)             \
    X(SO_PARAMARGINSSET, "SOParaMarginsSet", para_margins_set) \
    X(SO_BREAKOUT, "SOBreakOut", break_out)                    \
    X(SO_SECTIONTYPESET, "SOSectionTypeSet", section_type_set) \
    X(SO_PARASPACINGSET, "SOParaSpacingSet", para_spacing_set)

// The bit of output routine number n (below 64) in Shortcuts::ignored.
constexpr uint64_t routine_bit(int number) { return uint64_t(1) << number; }

struct Shortcuts {
    uint64_t ignored = 0;  // routine_bit() of each ignored routine
                           // (SOBreakOut is the core's: it
                           // stays, and break_out() is called)
    // SOCharOutEx among the restating calls (the echo of the ruler that
    // a chunk reads again) is dropped; after chunk_text() it is passed on.
    // A renderer that asks for this relies on it: it shows each ruler
    // record once, where it stands.
    bool restated_echo_ignored = false;
    // The echo of ruler records is dropped wherever they stand (with
    // restated_echo_ignored): an output that leaves their letters out
    // (they are formatting, not text) still gets hidden text.
    bool ruler_echo_ignored = false;
    // SOCharOut(c) for c from 0x00 to 0xFF: text[c] written into *out,
    // no call on the renderer; other values still reach char_out().
    Output *out = nullptr;
    const ShortText *text = nullptr;  // 256 entries; null: no shortcut
    // SOCharOut straight to the renderer: the filter calls this routine
    // with the character and the routine's user words, the second of
    // which is then this renderer (its Renderer *).  Comes before text.
    VwWord (*char_out)(VwWord character, VwWord user1, VwWord renderer) = nullptr;
    // The same for SOTabStopAdd, 30 calls at every chunk start under a
    // ruler; only with char_out (User2 is the renderer only then).  It
    // always follows SOTabStopsBegin, which tells of chunk_text().
    VwWord (*tab_stop_add)(const TabStopRec *stop, VwWord user1, VwWord renderer) = nullptr;
    // The renderer shows the document as one whole, not chunk by chunk
    // (--to text, html, odt, docx): the core reports the tab of an aligned
    // field once, at the field, also when a chunk ends between the two
    // (Session::repeated_tab).
    bool whole_document = false;
    // In a reading of the whole file, chunks end only at the rulers met in
    // the text (Session::on_break).  For a renderer that uses nothing a
    // chunk start restates beyond what it learns anyway: not the tab stops,
    // whose marks by aligned fields a chunk start clears (--to text).
    bool ruler_chunks = false;
};

class Renderer {
public:
    virtual ~Renderer() = default;

    virtual Shortcuts shortcuts() noexcept { return {}; }

    virtual void begin_document(const DocumentInfo &) noexcept {}
    virtual void end_document() noexcept {}
    virtual void begin_chunk(const ChunkInfo &) noexcept {}
    virtual void chunk_text() noexcept {}
    virtual void end_chunk(const ChunkInfo &) noexcept {}

    // --chunks: the chunk index in place of the document, in the output's
    // own syntax: begin_chunk_index() once, then chunk_index_entry() for
    // each chunk as the index is built (breaks: ChunkEntry::breaks).  No
    // other method is called.  The default (chunk_index.cpp) is plain
    // lines: number, position, breaks and the save area in hex.
    virtual void begin_chunk_index(const DocumentInfo &document, Output &out) noexcept;
    virtual void chunk_index_entry(const ChunkInfo &chunk, uint32_t breaks, Output &out) noexcept;

    // The output routines, named after their routine numbers.  A renderer
    // overrides those it acts on; the rest do nothing, and a renderer may
    // put them in its Shortcuts::ignored (ignored_routines<R>()) so that the
    // filter skips the calls.
    virtual void char_out(VwWord /*character*/) noexcept {}                      // 1
    virtual void char_out_ex(VwWord /*character*/, VwWord /*type*/) noexcept {}  // 2
    virtual void special_char_out(VwWord /*kind*/, VwWord /*arg*/) noexcept {}   // 3
    virtual void char_attr_set(VwWord /*code*/, VwWord /*state*/) noexcept {}    // 4
    virtual void para_align_set(VwWord /*code*/) noexcept {}                     // 6
    virtual void para_indents_set(VwWord /*left*/, VwWord /*right*/, VwWord /*first*/) noexcept {
    }                                           // 7
    virtual void tab_stops_begin() noexcept {}  // 8
    virtual void tab_stops_end() noexcept {}    // 9
    // The record is the filter's and is reused for the next stop: copy it.
    virtual void tab_stop_add(const TabStopRec & /*stop*/) noexcept {}  // 10
    // A whole list from the core, as tab_stops_begin(), tab_stop_add() for
    // each stop and tab_stops_end() would tell it (the ruler's stops that
    // the core restates itself, Session::restate_ruler_stops).
    virtual void tab_stops_set(const TabStopRec *stops, size_t count) noexcept {
        tab_stops_begin();
        for (size_t i = 0; i < count; ++i) tab_stop_add(stops[i]);
        tab_stops_end();
    }
    virtual void para_margins_set(VwWord /*left*/, VwWord /*right*/) noexcept {}  // 11
    virtual void break_out(VwWord /*type*/, VwWord /*arg*/, const BreakInfo & /*info*/) noexcept {
    }                                                           // 13
    virtual void section_type_set(VwWord /*type*/) noexcept {}  // 26
    virtual void para_spacing_set(VwWord /*a*/, VwWord /*spacing*/, VwWord /*c*/,
                                  VwWord /*d*/) noexcept {}  // 46
};

namespace detail {
template <class Member>
struct member_class;
template <class C, class F>
struct member_class<F C::*> {
    using type = C;
};
// A method that R inherits is a member of Renderer: &R::m has its type.
template <class Member>
constexpr bool inherited = std::is_same_v<typename member_class<Member>::type, Renderer>;
}  // namespace detail

// The output routines whose method the renderer class R does not override,
// for its Shortcuts::ignored: the mask follows from the methods and cannot
// disagree with them.
template <class R>
constexpr uint64_t ignored_routines() noexcept {
    using detail::inherited;
    const struct {
        int number;
        bool inherited;
    } rows[] = {
#define SC_INHERITED_ROW(number, name, method) {number, inherited<decltype(&R::method)>},
        SC_OUTPUT_ROUTINES(SC_INHERITED_ROW)
#undef SC_INHERITED_ROW
    };
    uint64_t bits = 0;
    for (const auto &row : rows)
        if (row.inherited) bits |= routine_bit(row.number);
    return bits;
}

// The output formats.  A new renderer adds one row to the table in
// renderers.cpp and a file of its own.
struct Format {
    const char *name;       // value of --to
    const char *extension;  // of outputs named by --output-dir
    std::unique_ptr<Renderer> (*make)(const RenderContext &);
    bool binary = false;  // bytes that are not text (a zip container):
                          // the Python module returns them as bytes
    // A whole file for each document, set on a page (html, odt, docx): two
    // of them cannot follow each other in one output, and --font sets the
    // page's face.
    bool standalone = false;
    // --chunks: the chunk index in this format's own syntax, in files of
    // this extension under --output-dir; null: this format lists none.
    const char *index_extension = nullptr;
};

const Format *find_format(std::string_view name);
std::span<const Format> formats();  // every row, in the order of --help
std::string format_names();         // "text, trace, json, ...", for messages

std::unique_ptr<Renderer> make_text_renderer(const RenderContext &);
// The text output filled into lines (RenderOptions::width, not 0).
std::unique_ptr<Renderer> make_wrapped_text_renderer(
    const RenderContext &);  // render_text_wrap.cpp
std::unique_ptr<Renderer> make_trace_renderer(const RenderContext &);
std::unique_ptr<Renderer> make_json_renderer(const RenderContext &);
std::unique_ptr<Renderer> make_html_renderer(const RenderContext &);
#if SC_HAVE_ZIP
std::unique_ptr<Renderer> make_odt_renderer(const RenderContext &);   // render_odt.cpp
std::unique_ptr<Renderer> make_docx_renderer(const RenderContext &);  // render_docx.cpp
#endif

}  // namespace sc

#endif
