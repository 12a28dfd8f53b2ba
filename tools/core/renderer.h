// The renderer interface of sprint-convert.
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
// (paraAlign, firstIndent, lineSpacing, the attribute flags in attrOn).
//
// In text mode a renderer passes characters through decoder.put() and
// calls decoder.flush() before anything that is not a character (for code
// pages with characters of several bytes); decoder.glyph() gives the text
// of one byte alone, for annotations.
//
// Shortcuts.  A renderer may let the core do part of its work, for speed
// (shortcuts(), asked each time the core starts a reading with it): the
// routines it ignores are left out of the filter's table, so the filter
// skips those calls; the echo of a ruler read again at a chunk start can
// be dropped by the core until the chunk's own text begins; and the
// characters 0x00 to 0xFF, when each stands for a fixed text whatever the
// state, are written by the core straight from the renderer's table into
// its Output (Output::put8), without a call on the renderer.  A renderer
// then never sees those calls; chunk_text() comes before the first call
// it does see that the chunk's own bytes cause.  The default is no
// shortcut: every call reaches the renderer.
//
// Renderers write through RenderContext::out, a large buffer in front of
// the output file: one put() or put8() per character, no formatting
// library.  The
// document's bytes are characters of its code page: RenderContext::decoder
// turns them into UTF-8 (code page 437 by default).  Methods are noexcept:
// they run inside the filter's call and nothing may unwind through it.
#ifndef SPT_HOST_RENDERER_H
#define SPT_HOST_RENDERER_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "encoding.h"
#include "output.h"
#include "page.h"
#include "vs_spt.h"

namespace sc {

// Options of the command line that change what a renderer writes.
struct RenderOptions {
    bool hidden = false;    // --hidden: show hidden text and ruler echoes
    FontChoice font = FontChoice::columns;   // --font, for outputs that set one
    bool fragment = false;  // html: the chunks' markup alone, without the page
                            // around it (the viewer puts it in its own page)
};

// What a renderer is given when it is made.
struct RenderContext {
    Output &out;               // where the rendering goes
    Decoder &decoder;          // document bytes to UTF-8, per document
    const RenderOptions &options;
};

struct DocumentInfo {
    std::string_view path;     // the input as named on the command line
    std::string_view name;     // its last component ("standard input" for -)
    uint64_t size;             // bytes
    bool single_chunk;         // --chunk N: only one chunk will follow
};

struct ChunkInfo {
    uint32_t number;           // 0 for the chunk at the start of the file
    uint32_t position;         // file position of its first byte
    SptSave save;              // the save area it starts from
};

// The core's answer to one SOBreakOut call, with what it knows about it.
struct BreakInfo {
    VwWord answer;             // the value returned to the filter
    bool ends_chunk;           // type 1 answered with 1: the chunk ends here
    bool ends_ruler;           // type 1 that closes a ruler record met in the
                               // text (the filter reports that as a paragraph
                               // end although no 0x0D stands there)
};

// The bit of output routine number n (below 64) in Shortcuts::ignored.
constexpr uint64_t routine_bit(int number) { return uint64_t(1) << number; }

struct Shortcuts {
    uint64_t ignored = 0;               // routine_bit() of each ignored routine
                                        // (SOBreakOut is the core's: it
                                        // stays, and break_out() is called)
    // SOCharOutEx among the restating calls (the echo of the ruler that
    // a chunk reads again) is dropped; after chunk_text() it is passed on.
    bool restated_echo_ignored = false;
    // SOCharOut(c) for c from 0x00 to 0xFF: text[c] written into *out,
    // no call on the renderer; other values still reach char_out().
    Output *out = nullptr;
    const ShortText *text = nullptr;    // 256 entries; null: no shortcut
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

    // The output routines, named after their routine numbers.  A renderer
    // overrides those it acts on; the rest do nothing, and a renderer puts
    // them in its Shortcuts::ignored so that the filter skips the calls.
    virtual void char_out(VwWord /*character*/) noexcept {}                     // 1
    virtual void char_out_ex(VwWord /*character*/, VwWord /*type*/) noexcept {}  // 2
    virtual void special_char_out(VwWord /*kind*/, VwWord /*arg*/) noexcept {}   // 3
    virtual void char_attr_set(VwWord /*code*/, VwWord /*state*/) noexcept {}    // 4
    virtual void para_align_set(VwWord /*code*/) noexcept {}                     // 6
    virtual void para_indents_set(VwWord /*left*/, VwWord /*right*/,
                                  VwWord /*first*/) noexcept {}                  // 7
    virtual void tab_stops_begin() noexcept {}                                   // 8
    virtual void tab_stops_end() noexcept {}                                     // 9
    // The record is the filter's and is reused for the next stop: copy it.
    virtual void tab_stop_add(const TabStopRec & /*stop*/) noexcept {}           // 10
    virtual void para_margins_set(VwWord /*left*/, VwWord /*right*/) noexcept {} // 11
    virtual void break_out(VwWord /*type*/, VwWord /*arg*/,
                           const BreakInfo & /*info*/) noexcept {}               // 13
    virtual void section_type_set(VwWord /*type*/) noexcept {}                   // 26
    virtual void para_spacing_set(VwWord /*a*/, VwWord /*spacing*/, VwWord /*c*/,
                                  VwWord /*d*/) noexcept {}                      // 46
};

// The output formats.  A new renderer adds one row to the table in
// renderers.cpp and a file of its own.
struct Format {
    const char *name;          // value of --to
    const char *extension;     // of outputs named by --output-dir
    std::unique_ptr<Renderer> (*make)(const RenderContext &);
};

const Format *find_format(std::string_view name);
std::string format_names();    // "text, trace, json, html", for messages

std::unique_ptr<Renderer> make_text_renderer(const RenderContext &);
std::unique_ptr<Renderer> make_trace_renderer(const RenderContext &);
std::unique_ptr<Renderer> make_json_renderer(const RenderContext &);
std::unique_ptr<Renderer> make_html_renderer(const RenderContext &);

}  // namespace sc

#endif
