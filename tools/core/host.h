// SPDX-License-Identifier: Apache-2.0
// The host core: one document read through one filter instance.
//
// A Session follows the filter's call order: VwAllocProc, VwLocalUp over
// the Input's VwBlockFile, VwSetSoRtn for the 13 routines the filter calls
// and VwSetUser (User1 is the Session), VwStreamOpen; then VwStreamSection
// and, per chunk, VwStreamTell, VwGetData, VwStreamRead; VwLocalDown and
// VwFreeProc at the end.  To read a chunk again it restores the chunk's
// save area with VwSetData, returns to it with VwStreamSeek and calls
// VwStreamRead.  Every output call goes straight to the Renderer, except
// those its shortcuts() let the core leave out or answer itself: the core
// installs, for each reading, only the routines the renderer wants, and a
// character routine that writes from the renderer's table when it has one.
//
// Chunks.  The core answers SOBreakOut itself (renderers only learn the
// answer), so that where the chunks fall depends on the document alone:
// the chunk index built by one reading is valid for any later one.  See
// Session::on_break for the rule.  A renderer that shows the document as
// a whole (Shortcuts::whole_document) gets the tab of an aligned field once
// (Session::repeated_tab), so that what it writes does not depend on where
// the chunks end; one that asks for it (Shortcuts::ruler_chunks) gets
// longer chunks in a reading of the whole file.
//
// The chunk index holds 56 bytes per chunk (ChunkEntry): the save area the
// chunk starts from, which carries its position, the number of paragraph
// breaks up to the one that ends it, what a reading of the whole document
// carries into the chunk beyond the save area (CarriedFormat), so that the
// chunk read alone is read as in the whole, and the widest line of the
// chunk.  A plain conversion builds
// none; --chunks prints the entries as they are found and --chunk N keeps
// only entry N (or reads it from the cache file of a complete index,
// chunk_cache.h), so memory stays flat whatever the document's size.
#ifndef SPT_HOST_HOST_H
#define SPT_HOST_HOST_H

#include <cstdint>
#include <functional>
#include <string>

#include "filter.h"
#include "input.h"
#include "renderer.h"
#include "vs_spt.h"

namespace sc {

struct ChunkEntry {
    SptSave save;           // as VwGetData gave it before the chunk
    uint32_t breaks;        // SOBreakOut(1, 0) calls in the chunk up to
                            // and with the one answered 1; 0: the chunk
                            // runs to the end of the file
    CarriedFormat carried;  // as the chunk's own text begins
    int32_t widest;         // the right end of the widest line that the
                            // formats in force in the chunk set (line_end,
                            // page.h), twips: what a host that shows
                            // chunks needs to size its sheet
};
static_assert(sizeof(ChunkEntry) == 56, "36 bytes of save area and five words");

// The tab stops that aligned fields have given alignment characters, as a
// reading that goes on from a cut must know them: a reading from a cut
// begins with a chunk start, which applies the ruler again and so forgets
// them in the filter.  Bit j of marked: stop j (0 to 29) has a character;
// shown[j] is the one the renderer was last told, stored[j] the one the
// filter holds (a field may give a marked stop another, which is told only
// with the next list); a bit of the *_none words: the character is the
// end of the file (-1).
struct FieldStops {
    uint32_t marked = 0;
    uint32_t shown_none = 0;
    uint32_t stored_none = 0;
    uint8_t shown[VW_TAB_STOP_COUNT] = {};
    uint8_t stored[VW_TAB_STOP_COUNT] = {};
};
static_assert(sizeof(FieldStops) == 72, "three words and two rows of 30 characters");

// A place where a reading can start again: a chunk's start, or a place
// inside a chunk where the reading was cut (Session::read_step), with what
// the core needs to end the chunk where a reading from the start ends it.
struct ReadPoint {
    ChunkEntry entry{};         // save.chunkPos: the place; breaks: those of
                                // the chunk before it
    uint32_t chunk = 0;         // the number of the chunk it lies in
    uint32_t chunk_start = 0;   // where that chunk starts
    uint32_t ruler_length = 0;  // bytes of the ruler record in force
    uint32_t pages = 0;         // page breaks (SO_SPECIAL_PAGE_BREAK) before
                                // the place: it is on page pages + 1
    FieldStops stops;           // at a cut (a chunk start has none)
    uint32_t position() const noexcept { return entry.save.chunkPos; }
    bool inside() const noexcept { return entry.save.chunkPos != chunk_start; }
};

class Session {
public:
    Session(const Filter &filter, Input &input);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Allocates the instance, wraps the input, installs the routines and
    // opens the document.  False (with *error) only when memory runs out.
    bool open(std::string *error);

    // Reads the whole document from its start: VwStreamSection, then every
    // chunk in order.  renderer may be null (nothing rendered);
    // on_chunk, if given, receives each chunk's index entry after the
    // chunk has been read and may return false to stop there.  False
    // (with *error) when the input could not be read or the filter failed
    // to advance.
    using ChunkCallback = std::function<bool(const ChunkEntry &, uint32_t number)>;
    bool read_document(Renderer *renderer, const ChunkCallback &on_chunk, std::string *error);

    // Reads one chunk again from its index entry, in any order and at any
    // time after open: VwSetData, VwStreamSeek, VwStreamRead.
    bool read_chunk(const ChunkEntry &entry, uint32_t number, Renderer &renderer,
                    std::string *error);

    // Where a reading from the start of the document begins.
    ReadPoint start_point() const noexcept;

    // One step of a reading that goes on from a ReadPoint: from at to the
    // end of its chunk, or to cut if that comes first (the input ends
    // there for the filter, which stops as at the end of the file).
    // *next: where the reading stands after it, to go on from.  A step
    // from the ReadPoint a step before it gave makes the same calls as a
    // reading from the start of the document, provided each cut was
    // clean_cut (renderer may be null).  next->pages is at.pages and the
    // page breaks read in the step.
    //
    // read_on: the reading reads on across the chunk ends before this
    // position where a chunk start would restate just what is in force (as
    // a reading of the whole document does, on_break), and stops at the
    // first chunk end at or after it; next->chunk counts the chunks passed.
    // The chunk ends it stops at, and what *next holds there, are those of
    // a reading chunk by chunk.  0: every chunk end stops it.
    enum class Step { chunk, cut, end, failed };
    Step read_step(const ReadPoint &at, uint64_t cut, Renderer *renderer, ReadPoint *next,
                   std::string *error, uint64_t read_on = 0);
    // Whether a reading cut at `cut` (the point a Step::cut gave) and
    // started again there makes the calls that one that went on makes,
    // for a reading that started at from: the attributes shown those whose
    // flags are on (what a chunk start reports again; a close that reaches
    // a stack entry the start cleared is named by the entry's code at the
    // cut, cut_stack_); no aligned field whose look-ahead the cut would end
    // before a tab it takes; no ruler record cut; the line past its tab
    // stops (a renderer told ChunkInfo::inside places the tabs from there
    // on as gaps, as a reading that went on does); and the byte before it
    // a plain character below 0x80 (no character of a code page with
    // several bytes is split; a line feed, which the reader passes over,
    // will do).  The characters that fields gave the stops, which a start
    // forgets, are told again (FieldStops, ReadPoint::stops).  To be called
    // right after the read_step that gave cut.
    enum class Cut { unusable, exact };
    Cut judge_cut(const ReadPoint &from, const ReadPoint &cut) noexcept;
    // After a step: where the chunk it ended in began (the last chunk end
    // it read on across, else the point's chunk start).
    uint32_t chunk_start_read() const noexcept { return rule_start_; }
    // After a step: the longest chunk it read on across (0: none).
    uint32_t longest_passed() const noexcept { return longest_passed_; }
    // After a Step::chunk: the chunk's ChunkEntry::breaks.
    uint32_t breaks_read() const noexcept { return breaks_; }
    // After a step: the right end of the widest line that the formats in
    // force in it set (as ChunkEntry::widest), twips.
    int32_t widest_read() const noexcept { return int32_t(chunk_widest_); }

    // Every reading ends its chunks as a viewer does, also for a renderer
    // of the whole document (tests compare the two).
    void use_viewer_chunks(bool on) noexcept { viewer_chunks_ = on; }

private:
    friend struct Routines;
    // Makes r the renderer and installs the routines for it.
    void use(Renderer *r) noexcept;
    VwWord on_break(VwWord type, VwWord arg) noexcept;
    void restate_ruler_stops() noexcept;
    bool repeated_tab() noexcept;
    bool indents_reported(int64_t left, int64_t right, int64_t first) noexcept;
    void widen(int64_t first) noexcept;
    // Whether no attribute is on, in the filter (flags 0 to 6) or in the
    // renderer, and the attribute stack's entries 0 to 5 in use hold 0,
    // as a chunk start leaves them.
    bool attributes_off() const noexcept {
        const SptSave &save = proc_->data.save;
        if (shown_attributes_ != 0) return false;
        for (int flag = 0; flag < kAttributeFlags; ++flag)
            if (save.attrOn[flag] != 0) return false;
        const int depth = save.attrDepth < 0                 ? 0
                          : save.attrDepth > kClearedEntries ? kClearedEntries
                                                             : save.attrDepth;
        for (int i = 0; i < depth; ++i)
            if (save.attrStack[i] != 0) return false;
        return true;
    }
    // Where the filter's next byte comes from: VwCharTell's sum over the
    // public fields of its buffered handle.  Read only, between the
    // filter's own steps.
    uint32_t filter_position() const noexcept { return uint32_t(VW_CHAR_POSITION(file_)); }
    void start_chunk(const SptSave &save) noexcept;
    bool input_ok(std::string *error) const;
    // Before each output call: tells the renderer where the chunk's own
    // text begins.
    Renderer &renderer() noexcept {
        restating();
        return *renderer_;
    }
    // True while the calls restate what is in force; calls chunk_text()
    // once they no longer do.
    bool restating() noexcept {
        if (restating_ && filter_position() > chunk_start_) [[unlikely]]
            text_begins();
        return restating_;
    }
    void text_begins() noexcept;

    // The character shortcut of the renderer: a copy of its table here, at
    // the head of User1 (Shortcuts::out is User2).
    ShortText text_[256];

    const Filter &filter_;
    Input &input_;
    SptProc *proc_ = nullptr;
    VwCharFile *file_ = nullptr;
    Renderer *renderer_ = nullptr;

    // The chunk being read.
    uint32_t chunk_start_ = 0;  // where this reading of it began
    uint32_t rule_start_ = 0;   // where the chunk began (on_break's rule)
    bool resumed_ = false;      // in read_step: restated indents are the point's
    // In a read_step from a cut: the attribute stack's entries 0 to 5 at the
    // cut, which the chunk start there cleared (a close that reaches one is
    // reported with its code, as the reading that went on reports it).
    uint8_t cut_stack_[6] = {};
    bool from_cut_ = false;
    // In a read_step: the field stops as the reading that went on has them
    // (stops_.marked: those marked before this reading began; the filter's
    // tabAlignMask has those since), and the list being reported, held
    // until its end (a field's list that the reading that went on would not
    // report is dropped, one it reports is told as it tells it).
    friend struct StepStops;
    FieldStops stops_;
    uint32_t told_mask_ = 0;  // the filter's mask at its last list
    TabStopRec list_[VW_TAB_STOP_COUNT] = {};
    int list_count_ = 0;
    uint64_t step_end_ = UINT64_MAX;  // where the filter's input ends
    bool stops_ignored_ = false;      // the renderer ignores stop lists
    uint32_t filter_mask() const noexcept {
        const uint8_t *m = proc_->data.tabAlignMask;
        return uint32_t(m[0]) | uint32_t(m[1]) << 8 | uint32_t(m[2]) << 16 | uint32_t(m[3]) << 24;
    }
    void list_end() noexcept;
    uint32_t breaks_ = 0;         // paragraph breaks so far
    uint32_t page_breaks_ = 0;    // SO_SPECIAL_PAGE_BREAK calls in a read_step
    uint32_t replay_breaks_ = 0;  // re-reading: stop at this break
    bool replay_ = false;
    bool restating_ = false;           // no byte of the chunk taken yet
    bool stopped_ = false;             // a break was answered 1
    bool end_seen_ = false;            // SOBreakOut(2, 0) came in this chunk
    bool whole_ = false;               // the renderer's Shortcuts::whole_document
    bool ruler_chunks_ = false;        // and its Shortcuts::ruler_chunks
    bool ruler_echo_ignored_ = false;  // and Shortcuts::ruler_echo_ignored
    bool viewer_chunks_ = false;       // use_viewer_chunks
    bool reads_on_ = false;          // across paragraph ends where nothing would change (on_break)
    bool format_told_ = false;       // a format call of the text since the chunk or the
                                     // place read on from began, but for
    bool field_stops_told_ = false;  // the stop lists of aligned fields
    unsigned shown_attributes_ = 0;  // the renderer's, as apply_char_attribute keeps them
    int64_t announced_tab_ = -1;     // position of the tab an aligned field
                                     // reported ahead, until it is passed
    CarriedFormat carried_;          // the indents in force (the tab is announced_tab_)
    CarriedFormat entry_carried_;    // the chunk's, as its own text begins
    int64_t first_ = 0;              // the first-line indent in force
    int64_t chunk_widest_ = 0;       // ChunkEntry::widest of the chunk
    // rulerPos at the last break or start.  Positions are unsigned 32-bit
    // words; -1 (kNoRuler) means no ruler record yet, and a ruler record
    // past 2 GiB has a position that a signed word would call negative.
    static constexpr uint32_t kNoRuler = UINT32_MAX;
    // The save area's attribute flags (attrOn 0 to 6; entry 7 is hidden
    // text), and the stack entries that a chunk start clears.
    static constexpr int kAttributeFlags = 7;
    static constexpr int kClearedEntries = 6;
    uint32_t ruler_seen_ = kNoRuler;
    uint32_t ruler_length_ = 0;  // bytes of the ruler record in force
    // read_step's read_on: it reads on only before this position, and has
    // read on across so many chunk ends.
    uint64_t read_on_until_ = UINT64_MAX;
    uint32_t chunks_passed_ = 0;
    uint32_t longest_passed_ = 0;
};

// A renderer that ignores everything (for the passes that only index).
class NullRenderer final : public Renderer {
public:
    Shortcuts shortcuts() noexcept override {
        Shortcuts s;
        s.ignored = ignored_routines<NullRenderer>();
        return s;
    }
};

}  // namespace sc

#endif
