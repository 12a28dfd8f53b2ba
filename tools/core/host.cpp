// SPDX-License-Identifier: Apache-2.0
#include "host.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "char_attributes.h"
#include "page.h"
#include "twips.h"

namespace sc {

// The output routines installed in every instance.  User1 is the Session;
// each routine hands its own arguments to the Session's renderer.
struct Routines {
    static Session &session(VwWord user1) { return *reinterpret_cast<Session *>(user1); }
    static Renderer &r(VwWord user1) { return session(user1).renderer(); }

    [[gnu::noinline]] static VwWord char_out(VwWord c, VwWord u1, VwWord) noexcept {
        r(u1).char_out(c);
        return 0;
    }
    // The character shortcut: one table look-up and one store per
    // character, no call on the renderer (which sees only values outside
    // the table).  User2 is the Output, so that its cursor is one load
    // away rather than two.
    // It starts on a cache line of its own: where it fell across two, the
    // whole text conversion took 5 % more time (bench/README.md).
    [[gnu::aligned(64)]] static VwWord char_out_text(VwWord c, VwWord u1, VwWord u2) noexcept {
        if (uintptr_t(c) > 0xFF) [[unlikely]]
            return char_out(c, u1, 0);
        reinterpret_cast<Output *>(u2)->put8(session(u1).text_[c]);
        return 0;
    }
    [[gnu::noinline]] static VwWord char_out_ex(VwWord c, VwWord type, VwWord u1, VwWord) noexcept {
        r(u1).char_out_ex(c, type);
        return 0;
    }
    // For a renderer that ignores the echo among the restating calls:
    // those end here, the rest go on as above.  One that ignores the echo
    // of every ruler record also loses those of a record in the text: the
    // filter parses a record met in the text with rulerPos already at it,
    // and the break that closes it is the first with that rulerPos.
    static VwWord char_out_ex_own(VwWord c, VwWord type, VwWord u1, VwWord u2) noexcept {
        const Session &s = session(u1);
        if (s.restating_ && s.filter_position() <= s.chunk_start_) return 0;
        if (s.ruler_echo_ignored_ && uint32_t(s.proc_->data.save.rulerPos) != s.ruler_seen_)
            return 0;
        return char_out_ex(c, type, u1, u2);
    }
    // Every reading follows the tabs of aligned fields, for the index
    // entries, and counts the page breaks (ReadPoint::pages); a renderer
    // of the whole document gets each tab once.
    static VwWord special_char_out(VwWord kind, VwWord arg, VwWord u1, VwWord) noexcept {
        Session &s = session(u1);
        Renderer &r = s.renderer();
        if (kind == SO_SPECIAL_PAGE_BREAK) ++s.page_breaks_;  // the pages of ReadPoint
        if (kind == SO_SPECIAL_TAB && s.repeated_tab() && s.whole_) return 0;
        r.special_char_out(kind, arg);
        return 0;
    }
    // The paragraph format calls: each tells the Session that the chunk's
    // text has changed what a chunk start would report (Session::on_break).
    static Renderer &format(VwWord user1) {
        Session &s = session(user1);
        Renderer &r = s.renderer();
        s.format_told_ |= !s.restating_;
        return r;
    }
    // The attributes as the renderer holds them, for the same reason.  In
    // a reading from a cut, a close that reaches a stack entry the start
    // there cleared (0: pushes store no 0) names the entry's code at the
    // cut: the filter has already taken it off the stack.
    static VwWord char_attr_set(VwWord code, VwWord state, VwWord u1, VwWord) noexcept {
        Session &s = session(u1);
        Renderer &r = s.renderer();
        if (code == SO_ATTR_CLEARED && state == 0 && s.from_cut_) {
            const SptSave &save = s.proc_->data.save;
            if (save.attrDepth >= 0 && save.attrDepth < Session::kClearedEntries &&
                save.attrStack[save.attrDepth] == 0)
                code = s.cut_stack_[save.attrDepth];
        }
        apply_char_attribute(s.shown_attributes_, code, state);
        r.char_attr_set(code, state);
        return 0;
    }
    static VwWord para_align_set(VwWord code, VwWord u1, VwWord) noexcept {
        format(u1).para_align_set(code);
        return 0;
    }
    // The indents are the core's to keep too (CarriedFormat); in a chunk
    // read again, those restated with its ruler are the entry's.
    static VwWord para_indents_set(VwWord left, VwWord right, VwWord first, VwWord u1,
                                   VwWord) noexcept {
        Session &s = session(u1);
        Renderer &r = format(u1);
        if (s.indents_reported(left, right, first)) r.para_indents_set(left, right, first);
        else r.para_indents_set(s.carried_.left, s.carried_.right, first);
        return 0;
    }
    // A stop list of the text is an aligned field's where the ruler in
    // force is still the one seen last, else a ruler record's met in the
    // text (the filter parses one with rulerPos already at it): a chunk
    // start restates the first kind from what is in force
    // (restate_ruler_stops), not the second.
    static Renderer &stops_format(VwWord user1) {
        Session &s = session(user1);
        Renderer &r = s.renderer();
        if (!s.restating_) {
            if (uint32_t(s.proc_->data.save.rulerPos) == s.ruler_seen_) s.field_stops_told_ = true;
            else s.format_told_ = true;
        }
        return r;
    }
    static VwWord tab_stops_begin(VwWord u1, VwWord) noexcept {
        stops_format(u1).tab_stops_begin();
        return 0;
    }
    static VwWord tab_stops_end(VwWord u1, VwWord) noexcept {
        stops_format(u1).tab_stops_end();
        return 0;
    }
    static VwWord tab_stop_add(const TabStopRec *stop, VwWord u1, VwWord) noexcept {
        r(u1).tab_stop_add(*stop);
        return 0;
    }
    // Margins are positions on the line: the right one is reckoned into
    // an indent from the line's right end.
    static VwWord para_margins_set(VwWord left, VwWord right, VwWord u1, VwWord) noexcept {
        Session &s = session(u1);
        Renderer &r = format(u1);
        if (s.indents_reported(left, int64_t(VW_LINE_TWIPS) - int64_t(right), s.first_))
            r.para_margins_set(left, right);
        else r.para_margins_set(s.carried_.left, int64_t(VW_LINE_TWIPS) - s.carried_.right);
        return 0;
    }
    static VwWord break_out(VwWord type, VwWord arg, VwWord u1, VwWord) noexcept {
        return session(u1).on_break(type, arg);
    }
    static VwWord section_type_set(VwWord type, VwWord u1, VwWord) noexcept {
        format(u1).section_type_set(type);
        return 0;
    }
    static VwWord para_spacing_set(VwWord a, VwWord spacing, VwWord c, VwWord d, VwWord u1,
                                   VwWord) noexcept {
        format(u1).para_spacing_set(a, spacing, c, d);
        return 0;
    }

    // In a read_step, a stop list is held until its end (Session::list_end).
    static VwWord step_stops_begin(VwWord u1, VwWord) noexcept {
        session(u1).list_count_ = 0;
        return 0;
    }
    static VwWord step_stop_add(const TabStopRec *stop, VwWord u1, VwWord) noexcept {
        Session &s = session(u1);
        if (s.list_count_ < VW_TAB_STOP_COUNT) s.list_[s.list_count_++] = *stop;
        return 0;
    }
    static VwWord step_stops_end(VwWord u1, VwWord) noexcept {
        session(u1).list_end();
        return 0;
    }

    template <class F>
    static VwRoutine entry(F *f) {
        return reinterpret_cast<VwRoutine>(f);
    }
    // Installs the routines for a renderer with these shortcuts; those it
    // ignores go back to the filter's default, which the filter skips.
    static void install(const Filter &filter, SptProc *proc, const Shortcuts &shortcuts) {
        const struct {
            int id;
            VwRoutine routine;
        } table[] = {
            {SO_CHAROUT, shortcuts.char_out != nullptr ? entry(shortcuts.char_out)
                         : shortcuts.text != nullptr   ? entry(&char_out_text)
                                                       : entry(&char_out)},
            {SO_CHAROUTEX, shortcuts.restated_echo_ignored || shortcuts.ruler_echo_ignored
                               ? entry(&char_out_ex_own)
                               : entry(&char_out_ex)},
            {SO_SPECIALCHAROUT, entry(&special_char_out)},
            {SO_CHARATTRSET, entry(&char_attr_set)},
            {SO_PARAALIGNSET, entry(&para_align_set)},
            {SO_PARAINDENTSSET, entry(&para_indents_set)},
            {SO_TABSTOPSBEGIN, entry(&tab_stops_begin)},
            {SO_TABSTOPSEND, entry(&tab_stops_end)},
            {SO_TABSTOPADD, shortcuts.char_out != nullptr && shortcuts.tab_stop_add != nullptr
                                ? entry(shortcuts.tab_stop_add)
                                : entry(&tab_stop_add)},
            {SO_PARAMARGINSSET, entry(&para_margins_set)},
            {SO_BREAKOUT, entry(&break_out)},
            {SO_SECTIONTYPESET, entry(&section_type_set)},
            {SO_PARASPACINGSET, entry(&para_spacing_set)},
        };
        // What the core keeps itself (on_break, CarriedFormat) it needs to
        // hear of whatever the renderer ignores.
        constexpr uint64_t kCoreRoutines = routine_bit(SO_BREAKOUT) |
                                           routine_bit(SO_SPECIALCHAROUT) |
                                           routine_bit(SO_PARAINDENTSSET) |
                                           routine_bit(SO_PARAMARGINSSET);
        for (const auto &row : table) {
            bool ignored = (shortcuts.ignored & ~kCoreRoutines & routine_bit(row.id)) != 0;
            filter.set_so_rtn(row.id, ignored ? nullptr : row.routine, proc);
        }
    }
};

namespace {
NullRenderer null_renderer;

// The attribute code of each of the save area's flags 0 to 6, as a chunk
// start reports them again.
constexpr VwWord kFlagCodes[] = {SO_ATTR_BOLD,       SO_ATTR_UNDERLINE,   SO_ATTR_DOUBLE_UNDERLINE,
                                 SO_ATTR_STRIKE_OUT, SO_ATTR_SUPERSCRIPT, SO_ATTR_SUBSCRIPT,
                                 SO_ATTR_ITALIC};

int32_t saturate32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}
}  // namespace

Session::Session(const Filter &filter, Input &input) : filter_(filter), input_(input) {}

Session::~Session() {
    if (file_ != nullptr) {
        VwBlockFile *block = nullptr;
        filter_.local_down(file_, &block, proc_);
    }
    if (proc_ != nullptr) filter_.free_proc(proc_);
}

bool Session::open(std::string *error) {
    proc_ = filter_.alloc_proc();
    if (proc_ == nullptr) {
        *error = "out of memory (filter instance)";
        return false;
    }
    // The filter leaves fields it never reads unset (the attribute stack
    // above its depth, the save area's padding byte), but the chunk index
    // and the JSON output print the save area byte for byte: start from
    // zeros so those bytes are the same on every run and reveal nothing
    // of the heap.
    std::memset(proc_, 0, sizeof *proc_);
    filter_.local_up(input_.block_file(), &file_, proc_);
    if (file_ == nullptr) {
        *error = "out of memory (filter buffer)";
        return false;
    }
    use(&null_renderer);
    struct {
        FileInfoRec info;
        char room[64];  // the name field is the host's to size
    } info{};
    filter_.stream_open(0, 0, 0, &info.info, proc_);
    return true;
}

void Session::use(Renderer *r) noexcept {
    renderer_ = r;
    Shortcuts shortcuts = r->shortcuts();
    if (shortcuts.out == nullptr) shortcuts.text = nullptr;
    whole_ = shortcuts.whole_document;
    ruler_chunks_ = shortcuts.ruler_chunks;
    ruler_echo_ignored_ = shortcuts.ruler_echo_ignored;
    stops_ignored_ = (shortcuts.ignored & routine_bit(SO_TABSTOPADD)) != 0;
    reads_on_ = false;
    if (shortcuts.text != nullptr) std::memcpy(text_, shortcuts.text, sizeof text_);
    // User1 is the Session; User2 the renderer for its own SOCharOut, or
    // the Output that the character shortcut writes into.
    VwWord user2 = 0;
    if (shortcuts.char_out != nullptr) user2 = reinterpret_cast<VwWord>(r);
    else if (shortcuts.text != nullptr) user2 = reinterpret_cast<VwWord>(shortcuts.out);
    filter_.set_user(reinterpret_cast<VwWord>(this), user2, proc_);
    Routines::install(filter_, proc_, shortcuts);
}

// Out of line: once per chunk, and the routines stay small.
[[gnu::noinline]] void Session::text_begins() noexcept {
    restating_ = false;
    renderer_->chunk_text();
}

void Session::start_chunk(const SptSave &save) noexcept {
    chunk_start_ = rule_start_ = save.chunkPos;
    breaks_ = 0;
    stopped_ = false;
    end_seen_ = false;
    ruler_seen_ = uint32_t(save.rulerPos);
    restating_ = true;
    format_told_ = false;
    field_stops_told_ = false;
    shown_attributes_ = 0;  // as begin_chunk leaves the renderer's
    entry_carried_ = carried_;
    entry_carried_.pending_tab = announced_tab_ >= 0 ? uint32_t(announced_tab_)
                                                     : CarriedFormat::kNoTab;
    first_ = save.firstIndent;
    chunk_widest_ = 0;
    widen(first_);
}

// The answer to SOBreakOut.
//
// Type 1 (a paragraph end, or the end of a ruler record met in the text):
// answering 1 ends the chunk there, so chunks are paragraphs.  But every
// chunk starts by reading the ruler in force again from its record, and a
// ruler record may be long (the format puts no limit on it): one chunk per
// paragraph under a 1 MiB ruler would read that MiB once per paragraph.
// So a chunk ends only once it has itself taken at least as many bytes as
// the ruler record that the next chunk will read again; the re-reading then
// costs no more than the text read, and a conversion stays linear in the
// size of the document.  Under ordinary rulers (a few dozen bytes) short
// paragraphs share a chunk; under the default ruler every paragraph is one.
// The ruler's length is learnt at the break that closes it: that is the
// first break after rulerPos has changed.
//
// When the chunk is read again from the index, the core answers 1 at the
// same break as the first time, counted from the chunk's start, so both
// readings make the same calls.
//
// A renderer that asks for it (Shortcuts::ruler_chunks) reading the
// whole file needs no chunk to be read again on its own: its chunks end
// only at the break that closes a ruler record met in the text.  The next
// chunk then reads that record again, which costs no more than the chunk
// that held it, and all else that a chunk start costs (the ruler parsed
// twice, its 30 stops and its echo reported again) comes once per ruler
// rather than once per paragraph.  A viewer's chunks end there too, so
// the filter's state of one call (the tab an aligned field has reported
// ahead) is dropped at the same places in both readings.
//
// A renderer of the whole document (Shortcuts::whole_document) reading the
// whole file without an index reads on where a chunk of the rule above
// would end, as long as a chunk start there would bring nothing that is not
// in force already.  A chunk start reads the ruler in force again from its
// record and reports it in full (alignment, indents, spacing, the 30 tab
// stops with no alignment character, its echo dropped), reports again the
// attributes whose flags are on after the renderer has set its own to none
// (begin_chunk), and clears the attribute stack's entries 0 to 5, so that a
// close reaching one of them reports attribute code 0; the state of one
// call (the field's tab reported ahead, the stops' alignment characters)
// is dropped.  Since the last place where the reading began or read on,
// the paragraph format and stops are as the chunk start there made them
// unless the text has made a format call: a ruler record met, or the stop
// list of an aligned field.  The fields change only the stops' marks and
// characters, and in a whole-file conversion the core puts those back
// itself (restate_ruler_stops); in a read_step, which keeps the characters
// of the marks for its points (FieldStops), a field's list ends the
// reading on as a ruler does.  And the attributes are as a chunk start
// makes them where no flag is on, none shows (the renderer's set, kept as
// apply_char_attribute makes it) and no stack entry of those six in use
// holds a code.
// A field's tab reported ahead of a paragraph end is reported once either
// way (repeated_tab).  The places read on from are those where the chunks
// of the rule above would start, so the output is the same byte for byte,
// with a chunk start under a ruler (some 2,500 instructions) only where the
// text needs one.  read_step reads on likewise when asked to (read_on), up
// to a place: the chunk end where it stops is one of the rule above, and
// the point there that of a reading chunk by chunk.
//
// Type 2 (the end of the file) is answered 0: the ruler parser, when the
// file ends inside a record, then still reports the format it has read.
// After it, a type 1 break (that of the cut-off ruler) does not end the
// chunk: the reader then reads the end of the file again and returns, and
// no empty chunk follows.
VwWord Session::on_break(VwWord type, VwWord arg) noexcept {
    Renderer &r = renderer();
    BreakInfo info{};
    bool restate_stops = false;
    if (type == SO_BREAK_PARAGRAPH) {
        ++breaks_;
        uint32_t ruler = uint32_t(proc_->data.save.rulerPos);
        uint32_t position = filter_position();
        info.ends_ruler = ruler != ruler_seen_;
        if (info.ends_ruler) {
            ruler_seen_ = ruler;
            ruler_length_ = ruler != kNoRuler && position > ruler ? position - ruler : 0;
        }
        bool stop;
        if (replay_) stop = breaks_ == replay_breaks_;
        else if (ruler_chunks_ && !viewer_chunks_) stop = !end_seen_ && info.ends_ruler;
        else stop = !end_seen_ && position - rule_start_ >= ruler_length_;
        if (stop && reads_on_ && position < read_on_until_ && !info.ends_ruler && !format_told_ &&
            attributes_off()) {
            // A chunk start here would restate just what is in force, and
            // the ruler's stops if fields marked them: the reading goes on
            // as if the chunk had ended and the next begun.
            stop = false;
            restate_stops = field_stops_told_;
            field_stops_told_ = false;
            ++chunks_passed_;
            longest_passed_ = std::max(longest_passed_, position - rule_start_);
            chunk_start_ = rule_start_ = position;
            breaks_ = 0;
            entry_carried_ = carried_;
            entry_carried_.pending_tab = announced_tab_ >= 0 ? uint32_t(announced_tab_)
                                                             : CarriedFormat::kNoTab;
        }
        if (stop) {
            info.answer = 1;
            info.ends_chunk = true;
            stopped_ = true;
        }
    } else if (type == SO_BREAK_EOF) {
        end_seen_ = true;
    }
    r.break_out(type, arg, info);
    if (restate_stops) restate_ruler_stops();
    return info.answer;
}

// Where a reading reads on after a paragraph whose aligned fields reported
// their stops, it does to the stops what the chunk start there would: the
// ruler applied again clears the marks that the fields set (tabAlignMask,
// which the filter tests at each field, so that the next field reports the
// list again with its own stop alone marked), and reports the ruler's
// stops, plain, in the order of the list (with margins, alignment and
// spacing, which are as in force: no ruler has been met since).
void Session::restate_ruler_stops() noexcept {
    SptData &d = proc_->data;
    std::memset(d.tabAlignMask, 0, sizeof d.tabAlignMask);
    if (stops_ignored_) return;
    TabStopRec stops[VW_TAB_STOP_COUNT];
    for (int j = 0; j < VW_TAB_STOP_COUNT; ++j) {
        stops[j] = TabStopRec{};
        stops[j].type = VW_TAB_PLAIN;
        stops[j].character = 0;
        stops[j].fill = VW_TAB_FILL_RULER;
        stops[j].position = int32_t(uint32_t(d.tabStops[j]) * VW_TWIPS_PER_COLUMN);
    }
    renderer_->tab_stops_set(stops, VW_TAB_STOP_COUNT);
}

// An aligned field's tab is reported at the field, ahead of the field's
// text, and the filter passes over the tab byte when it reaches it; but
// only within one VwStreamRead.  When a chunk ends between the two (the
// field's look-ahead does not stop at a paragraph end), the next chunk
// reports the tab byte again where it stands.  The format gives the tab
// to the field (its stop and alignment character come from the field's
// paragraph), so a renderer of the whole document gets it once, at the
// field, wherever the chunks end: this is the second report, to be left
// out.  The core tells the two reports apart by the byte before the
// filter's position: the 0x06 of the field, or the 0x09 itself; at the
// first it finds the tab the field's look-ahead took (the first 0x09 before
// the next 0x06, as the filter looks), at the second it compares.
bool Session::repeated_tab() noexcept {
    constexpr uint8_t kAlignedField = 0x06, kTab = 0x09;
    const uint32_t position = filter_position();
    if (position == 0) return false;
    const int before = input_.byte_at(position - 1);
    if (before == kAlignedField) {
        const int64_t tab = input_.find_either(position, kAlignedField, kTab);
        announced_tab_ = tab >= 0 && input_.byte_at(uint64_t(tab)) == kTab ? tab : -1;
        // The character the field gives its stop, as the filter stores it
        // (FieldStops::stored): the byte after the tab, -1 past the input.
        const int k = proc_->data.save.alignTabIndex - 1;
        if (announced_tab_ >= 0 && k >= 0 && k < VW_TAB_STOP_COUNT) {
            const uint64_t at = uint64_t(tab) + 1;
            const int c = at < step_end_ ? input_.byte_at(at) : -1;
            const uint32_t bit = 1u << k;
            if (c < 0) {
                stops_.stored_none |= bit;
            } else {
                stops_.stored_none &= ~bit;
                stops_.stored[k] = uint8_t(c);
            }
        }
        return false;
    }
    if (before != kTab || announced_tab_ != int64_t(position - 1)) return false;
    announced_tab_ = -1;
    return true;
}

// Keeps the indents reported, true; false in a chunk read again while it
// restates its ruler, whose indents are then the entry's (the caller gives
// those instead).  What the chunk has in force when its own text begins
// goes into its entry.
bool Session::indents_reported(int64_t left, int64_t right, int64_t first) noexcept {
    first_ = first;
    if (restating_ && (replay_ || resumed_)) {
        widen(first);
        return false;
    }
    carried_.left = saturate32(left);
    carried_.right = saturate32(right);
    widen(first);
    if (restating_) {
        entry_carried_.left = carried_.left;
        entry_carried_.right = carried_.right;
    }
    return true;
}

// The line of the format in force counts for the chunk's widest, with
// the indents as the renderers bound them.
void Session::widen(int64_t first) noexcept {
    const int64_t end = line_end(clamp_indent(carried_.left), clamp_indent(carried_.right),
                                 clamp_indent(first));
    chunk_widest_ = std::max(chunk_widest_, end);
}

// A stop list of a read_step, held until its end, told to the renderer as
// the reading that went on tells it (FieldStops).  A field's list: only
// when that reading marks a stop it had not (else there is no list), with
// the stops marked before this reading began as that reading has them.  A
// ruler's list in the text: it clears the marks in that reading too.  The
// ruler restated at the start of a reading from a cut: the list that
// reading told last.
void Session::list_end() noexcept {
    restating();
    const bool field = list_count_ > 0 && list_[0].fill == VW_TAB_FILL_FIELD;
    const uint32_t live = filter_mask();
    if (field) {
        const uint32_t fresh = live & ~told_mask_;
        told_mask_ = live;
        if ((fresh & ~stops_.marked) == 0) return;
        for (int j = 0; j < list_count_; ++j) {
            TabStopRec &stop = list_[j];
            const uint32_t bit = 1u << j;
            if ((stops_.marked & bit) != 0 && (live & bit) == 0) {
                stop.type = VW_TAB_ALIGNED;
                stop.character = (stops_.stored_none & bit) != 0 ? -1 : stops_.stored[j];
            }
            if (stop.type != VW_TAB_ALIGNED) continue;
            if (stop.character < 0) {
                stops_.shown_none |= bit;
            } else {
                stops_.shown_none &= ~bit;
                stops_.shown[j] = uint8_t(stop.character);
            }
        }
    } else if (!restating_) {
        stops_ = FieldStops{};
        told_mask_ = 0;
    } else if (from_cut_ && stops_.marked != 0) {
        for (int j = 0; j < list_count_; ++j) {
            TabStopRec &stop = list_[j];
            const uint32_t bit = 1u << j;
            stop.fill = VW_TAB_FILL_FIELD;
            if ((stops_.marked & bit) == 0) continue;
            stop.type = VW_TAB_ALIGNED;
            stop.character = (stops_.shown_none & bit) != 0 ? -1 : stops_.shown[j];
        }
    }
    format_told_ |= !restating_;
    if (stops_ignored_) return;
    renderer_->tab_stops_begin();
    for (int j = 0; j < list_count_; ++j) renderer_->tab_stop_add(list_[j]);
    renderer_->tab_stops_end();
}

bool Session::input_ok(std::string *error) const {
    if (input_.read_error() == 0) return true;
    *error = std::string("read error: ") + std::strerror(input_.read_error());
    return false;
}

bool Session::read_document(Renderer *renderer, const ChunkCallback &on_chunk, std::string *error) {
    use(renderer != nullptr ? renderer : &null_renderer);
    announced_tab_ = -1;
    replay_ = false;
    reads_on_ = whole_ && !ruler_chunks_ && !viewer_chunks_ && !on_chunk;
    ruler_length_ = 0;
    carried_ = CarriedFormat{};
    filter_.stream_section(file_, proc_);
    bool ok = true;
    for (uint32_t number = 0;; ++number) {
        ChunkEntry entry{};
        filter_.stream_tell(file_, proc_);
        filter_.get_data(&entry.save, proc_);
        start_chunk(entry.save);
        const ChunkInfo chunk{number, entry.save.chunkPos, entry.save, entry_carried_};
        renderer_->begin_chunk(chunk);
        filter_.stream_read(file_, proc_);
        renderer_->end_chunk(chunk);
        entry.breaks = stopped_ ? breaks_ : 0;
        entry.carried = entry_carried_;
        entry.widest = int32_t(chunk_widest_);
        if (!input_ok(error)) {
            ok = false;
            break;
        }
        if (on_chunk && !on_chunk(entry, number)) break;
        if (!stopped_) break;
        // A chunk that ends at a break has taken at least that byte; a
        // filter that stands still would loop here for ever.
        if (filter_position() <= entry.save.chunkPos || number == UINT32_MAX) {
            *error = "the filter did not advance past position " +
                     std::to_string(entry.save.chunkPos);
            ok = false;
            break;
        }
    }
    use(&null_renderer);
    return ok;
}

bool Session::read_chunk(const ChunkEntry &entry, uint32_t number, Renderer &renderer,
                         std::string *error) {
    use(&renderer);
    announced_tab_ = -1;
    replay_ = true;
    replay_breaks_ = entry.breaks;
    filter_.set_data(&entry.save, proc_);
    bool ok = true;
    if (filter_.stream_seek(file_, proc_) != 0) {
        *error = "cannot return to position " + std::to_string(entry.save.chunkPos);
        ok = false;
    } else {
        carried_ = entry.carried;
        const uint32_t tab = entry.carried.pending_tab;
        announced_tab_ = tab == CarriedFormat::kNoTab ? -1 : int64_t(tab);
        start_chunk(entry.save);
        const ChunkInfo chunk{number, entry.save.chunkPos, entry.save, entry.carried};
        renderer_->begin_chunk(chunk);
        filter_.stream_read(file_, proc_);
        renderer_->end_chunk(chunk);
        ok = input_ok(error);
    }
    replay_ = false;
    use(&null_renderer);
    return ok;
}

ReadPoint Session::start_point() const noexcept {
    ReadPoint p;
    std::memcpy(&p.entry.save, &proc_->data.save, sizeof p.entry.save);
    p.entry.save.chunkPos = 0;
    return p;
}

Session::Step Session::read_step(const ReadPoint &at, uint64_t cut, Renderer *renderer,
                                 ReadPoint *next, std::string *error, uint64_t read_on) {
    Renderer *r = renderer != nullptr ? renderer : &null_renderer;
    if (r != renderer_) use(r);
    reads_on_ = read_on > 0;
    read_on_until_ = read_on;
    chunks_passed_ = 0;
    longest_passed_ = 0;
    // The attributes shown are the core's to follow here whatever the
    // renderer wants (judge_cut), and a close to be named (cut_stack_).
    filter_.set_so_rtn(SO_CHARATTRSET, reinterpret_cast<VwRoutine>(&Routines::char_attr_set),
                       proc_);
    // And the stops' characters (FieldStops).
    filter_.set_so_rtn(SO_TABSTOPSBEGIN, reinterpret_cast<VwRoutine>(&Routines::step_stops_begin),
                       proc_);
    filter_.set_so_rtn(SO_TABSTOPADD, reinterpret_cast<VwRoutine>(&Routines::step_stop_add), proc_);
    filter_.set_so_rtn(SO_TABSTOPSEND, reinterpret_cast<VwRoutine>(&Routines::step_stops_end),
                       proc_);
    from_cut_ = at.inside();
    stops_ = from_cut_ ? at.stops : FieldStops{};
    told_mask_ = 0;
    list_count_ = 0;
    for (int i = 0; i < kClearedEntries; ++i)
        cut_stack_[i] = from_cut_ ? at.entry.save.attrStack[i] : 0;
    // What the reading carries in from before the point, as read_chunk
    // restores it; the indents the point's ruler restates are these.
    carried_ = at.entry.carried;
    const uint32_t tab = at.entry.carried.pending_tab;
    announced_tab_ = tab == CarriedFormat::kNoTab ? -1 : int64_t(tab);
    replay_ = false;
    resumed_ = true;
    ruler_length_ = at.ruler_length;
    filter_.set_data(&at.entry.save, proc_);
    if (filter_.stream_seek(file_, proc_) != 0) {
        *error = "cannot return to position " + std::to_string(at.position());
        return Step::failed;
    }
    const bool cutting = cut < input_.size();
    if (cutting) input_.end_at(cut);
    step_end_ = cutting ? cut : UINT64_MAX;
    start_chunk(at.entry.save);
    rule_start_ = at.chunk_start;
    breaks_ = at.entry.breaks;
    page_breaks_ = 0;
    ChunkInfo info{at.chunk, at.position(), at.entry.save, at.entry.carried, at.inside()};
    renderer_->begin_chunk(info);
    filter_.stream_read(file_, proc_);
    renderer_->end_chunk(info);
    resumed_ = false;
    reads_on_ = false;
    read_on_until_ = UINT64_MAX;
    step_end_ = UINT64_MAX;
    if (cutting) input_.end_at(UINT64_MAX);
    if (!input_ok(error)) return Step::failed;
    next->ruler_length = ruler_length_;
    next->entry.carried = carried_;
    next->entry.carried.pending_tab = announced_tab_ >= 0 ? uint32_t(announced_tab_)
                                                          : CarriedFormat::kNoTab;
    next->entry.widest = 0;
    next->pages = at.pages + page_breaks_;
    next->stops = FieldStops{};
    if (stopped_) {
        if (filter_position() <= at.position() || at.chunk == UINT32_MAX) {
            *error = "the filter did not advance past position " + std::to_string(at.position());
            return Step::failed;
        }
        filter_.stream_tell(file_, proc_);
        filter_.get_data(&next->entry.save, proc_);
        // A field's tab before the chunk's start was passed (a reading
        // that read on passes it within one call, without the second
        // report that would drop it).
        if (next->entry.carried.pending_tab < next->entry.save.chunkPos)
            next->entry.carried.pending_tab = CarriedFormat::kNoTab;
        next->entry.breaks = 0;
        next->chunk = at.chunk + chunks_passed_ + 1;
        next->chunk_start = next->entry.save.chunkPos;
        return Step::chunk;
    }
    filter_.get_data(&next->entry.save, proc_);
    if (!cutting) {
        next->entry.save.chunkPos = uint32_t(input_.size());
        next->entry.breaks = 0;
        next->chunk = at.chunk + chunks_passed_;
        next->chunk_start = chunks_passed_ > 0 ? rule_start_ : at.chunk_start;
        return Step::end;
    }
    next->entry.save.chunkPos = uint32_t(cut);
    // The entries this reading's start cleared and no opening has written
    // since hold, in the reading that went on, what they held at its start.
    for (int i = 0; i < kClearedEntries; ++i)
        if (next->entry.save.attrStack[i] == 0) next->entry.save.attrStack[i] = cut_stack_[i];
    next->stops = stops_;
    next->stops.marked |= filter_mask();
    next->entry.breaks = breaks_;
    next->chunk = at.chunk + chunks_passed_;
    next->chunk_start = chunks_passed_ > 0 ? rule_start_ : at.chunk_start;
    return Step::cut;
}

Session::Cut Session::judge_cut(const ReadPoint &from, const ReadPoint &cut) noexcept {
    constexpr uint8_t kAlignedField = 0x06, kTab = 0x09, kLineFeed = 0x0A, kRuler = 0x0B,
                      kPageBreak = 0x0C, kParagraphEnd = 0x0D;
    constexpr uint8_t kHidden = 0x0F;
    constexpr uint32_t kIndentRoom = 256;        // columns
    constexpr uint32_t kLineSearch = 64 * 1024;  // bytes looked back along the line
    constexpr uint64_t kAhead = 1 << 20;         // and ahead for what a cut hides
    const uint32_t at = cut.position();
    if (at <= from.position()) return Cut::unusable;
    const int before = input_.byte_at(at - 1);
    if ((before < 0x20 && before != kLineFeed) || before >= 0x80) return Cut::unusable;
    // Past the line's tab stops: a reading started there places the tabs
    // that follow as gaps (ChunkInfo::inside), as one that went on does
    // once the line is longer than its last stop.  So the characters since
    // the line's start (a paragraph end or page break) fill more columns
    // than the last stop lies from the margin, with room for a first-line
    // indent.  With stops that fields have given alignment characters, a
    // tab at one holds a cell open until its character comes: then the
    // line was past the stops already at its last tab.
    const bool aligned_stops = (filter_mask() | stops_.marked) != 0;
    int32_t last_stop = 0;
    for (int32_t stop : proc_->data.tabStops) last_stop = std::max(last_stop, stop);
    const uint32_t need = uint32_t(std::max(last_stop, 0)) + kIndentRoom;
    uint32_t columns = 0, before_tab = 0;
    bool tab = false;
    for (uint32_t p = at;; --p) {
        const bool past = columns > need && (!aligned_stops || (tab && before_tab > need));
        if (past) break;
        const int b = p > 0 ? input_.byte_at(p - 1) : -1;
        const bool line_start = p == cut.chunk_start || b == kPageBreak || b == kParagraphEnd;
        if (line_start) {
            if (columns > need && !tab) break;  // no tab in the line
            return Cut::unusable;
        }
        if (b < 0 || b == kHidden || at - p > kLineSearch) return Cut::unusable;
        if (b == kTab) tab = true;
        else if (b >= 0x20) {
            ++columns;
            if (tab) ++before_tab;
        }
    }
    // The attributes shown: a start there shows those whose flags are on.
    // (A close that the stack names otherwise than the flag it clears makes
    // them differ.)  The stack's entries are the cut's (read_step).
    unsigned flagged = 0;
    for (int flag = 0; flag < kAttributeFlags; ++flag)
        if (cut.entry.save.attrOn[flag] != 0) flagged |= char_attribute_bit(kFlagCodes[flag]);
    if (flagged != shown_attributes_) return Cut::unusable;
    // The last aligned field and ruler record since from.  (A field before
    // from was settled when from was cut.)
    int64_t field = -1, ruler = -1;
    for (int64_t p = input_.find_either(from.position(), kAlignedField, kRuler, at); p >= 0;
         p = input_.find_either(uint64_t(p) + 1, kAlignedField, kRuler, at))
        (input_.byte_at(uint64_t(p)) == kAlignedField ? field : ruler) = p;
    // A ruler record read whole before the cut.
    if (ruler >= 0) {
        const int64_t end = input_.find_either(uint64_t(ruler) + 1, kLineFeed, kLineFeed, at);
        if (end < 0 || end >= int64_t(at)) return Cut::unusable;
    }
    // The field's look-ahead runs on to the next 0x06, past the cut: the
    // cut must not hide a tab from it.  Either its tab and the character
    // after came before the cut, or no tab comes after the cut before the
    // next field.
    if (field >= 0) {
        const int64_t tab = input_.find_either(uint64_t(field) + 1, kTab, kAlignedField, at);
        const bool taken = tab >= 0 && tab + 1 < int64_t(at) &&
                           input_.byte_at(uint64_t(tab)) == kTab;
        if (!taken) {
            // (Looked for so far only: beyond, the cut is not taken.)
            const int64_t next = input_.find_either(at, kTab, kAlignedField, at + kAhead);
            if (next < 0 ? at + kAhead < input_.size() : input_.byte_at(uint64_t(next)) == kTab)
                return Cut::unusable;
        }
    }
    return Cut::exact;
}

}  // namespace sc
