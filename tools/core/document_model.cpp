// SPDX-License-Identifier: Apache-2.0
#include "document_model.h"

#include <algorithm>
#include <cstring>

#include "escape.h"
#include "twips.h"

namespace sc {

namespace {

constexpr int32_t kLineTwips = VW_LINE_TWIPS;
constexpr uint32_t kMinSpacing = 120;                 // half a line
constexpr uint32_t kMaxSpacing = 2400;                // ten lines
constexpr size_t kDrainSize = ZipWriter::kBlockSize;  // bytes of XML passed on at a time
constexpr size_t kPendingLimit = 256 * 1024;          // bytes of a paragraph held for its start tag
constexpr char kNoBreakSpace[] = "\xC2\xA0";
constexpr VwWord kNoCharacter = -1;  // a special character: no alignment character

}  // namespace

bool ParagraphFormat::operator==(const ParagraphFormat &o) const noexcept {
    // The stops in use as bytes: a stop is two words, with no padding.
    static_assert(sizeof(TabStop) == 2 * sizeof(int32_t));
    return align == o.align && left == o.left && right == o.right && first == o.first &&
           spacing == o.spacing && stop_count == o.stop_count &&
           std::memcmp(stops.data(), o.stops.data(), stop_count * sizeof(TabStop)) == 0;
}

uint64_t ParagraphFormat::hash() const noexcept {
    // FNV-1a over the fields, then the stops in use.
    uint64_t h = 0xcbf29ce484222325u;
    auto mix = [&h](int64_t v) {
        h ^= uint64_t(v);
        h *= 0x100000001b3u;
    };
    mix(align);
    mix(left);
    mix(right);
    mix(first);
    mix(spacing);
    mix(stop_count);
    for (uint32_t i = 0; i < stop_count; ++i) {
        mix(stops[i].position);
        mix(stops[i].character);
    }
    return h;
}

void ParagraphFormat::copy_from(const ParagraphFormat &o) noexcept {
    align = o.align;
    left = o.left;
    right = o.right;
    first = o.first;
    spacing = o.spacing;
    stop_count = o.stop_count;
    std::memcpy(stops.data(), o.stops.data(), o.stop_count * sizeof(TabStop));
}

uint32_t written_stops(const ParagraphFormat &f, int32_t origin) noexcept {
    // The default stop after position p.
    auto next_default = [origin](int64_t p) {
        int64_t from = p - origin;
        int64_t steps = from < 0 ? 1 : from / kDefaultTabTwips + 1;
        return origin + steps * kDefaultTabTwips;
    };
    uint32_t n = f.stop_count;
    while (n > 0) {
        const TabStop &s = f.stops[n - 1];
        const int64_t before = n >= 2 ? f.stops[n - 2].position : origin - 1;
        if (s.character >= 0 || s.position != next_default(before)) break;
        --n;
    }
    return n;
}

std::vector<std::string> WordDocumentRenderer::style_names() const {
    static const char *const kAlign[] = {"", "", ",J R", ",J C", ",J"};
    auto columns = [](int64_t twips) {
        return std::to_string((twips + (twips >= 0 ? 1 : -1) * VW_TWIPS_PER_COLUMN / 2) /
                              VW_TWIPS_PER_COLUMN);
    };
    std::vector<std::string> names;
    std::unordered_map<std::string, int> seen;
    for (const ParagraphFormat &f : styles_) {
        std::string name = "L" + columns(f.left) + ",R" + columns(int64_t(kLineTwips) - f.right) +
                           ",I" + columns(f.first) + kAlign[f.align];
        if (f.spacing != VW_SINGLE_SPACING) {
            // Lines of 240 twips, to two decimals.
            const uint32_t hundredths = (f.spacing * 100 + VW_SINGLE_SPACING / 2) /
                                        VW_SINGLE_SPACING;
            name += ",Spacing " + std::to_string(hundredths / 100);
            if (hundredths % 100 != 0) {
                name += '.';
                name += char('0' + hundredths % 100 / 10);
                if (hundredths % 10 != 0) name += char('0' + hundredths % 10);
            }
        }
        const int count = ++seen[name];
        if (count > 1) name += " (" + std::to_string(count) + ")";
        names.push_back(std::move(name));
    }
    return names;
}

WordDocumentRenderer::WordDocumentRenderer(const RenderContext &c) :
    zip_(c.out), decoder_(c.decoder), options_(c.options), hidden_(c.options.hidden),
    single_byte_(c.decoder.encoding().single_byte()), font_(page_font(c.options.font)),
    style_slots_(kStyleSlots, 0) {
    for (int b = 0; b < 256; ++b) {
        std::string_view g = decoder_.glyph(uint8_t(b));
        glyphs_[size_t(b)] = b < 0x20 || g.empty() ? std::string(kReplacement) : std::string(g);
        std::string escaped;
        html_escape(glyphs_[size_t(b)], escaped);
        escaped.resize(std::min(escaped.size(), sizeof xml_glyphs_[b].bytes));
        escaped.copy(xml_glyphs_[b].bytes, escaped.size());
        xml_glyphs_[b].size = uint8_t(escaped.size());
    }
    // Until a ruler says otherwise: a stop every five columns.
    for (uint32_t i = 0; i < VW_TAB_STOP_COUNT; ++i)
        format_.stops[i] = TabStop{int32_t(i + 1) * 5 * VW_TWIPS_PER_COLUMN, -1};
    format_.stop_count = VW_TAB_STOP_COUNT;
    xml_.reserve(kDrainSize + kRunPiece * 8);
}

Shortcuts WordDocumentRenderer::shortcuts() noexcept {
    Shortcuts s;
    s.restated_echo_ignored = true;
    s.ruler_echo_ignored = !hidden_;
    s.whole_document = true;
    s.char_out = &char_routine;
    s.tab_stop_add = &tab_stop_routine;
    s.ignored = routine_bit(SO_SECTIONTYPESET);
    return s;
}

std::string_view WordDocumentRenderer::glyph(int32_t byte) const noexcept {
    return byte >= 0 && byte <= 0xFF ? std::string_view(glyphs_[size_t(byte)]) : kReplacement;
}

void WordDocumentRenderer::drain() noexcept {
    zip_.write(xml_);
    xml_.clear();
}

// Every call of the filter that writes into the text part is a character,
// a special character or a paragraph end, and each reads at least one
// byte of the document that no other such call reads: a whole-file
// reading reports each byte once (the tab of an aligned field, reported
// at its 0x06, is not reported again at its 0x09: Session::repeated_tab),
// and the formats a chunk start restates write nothing by themselves.
// A call writes the XML of its own item and what closes or opens around it
// (a run, a span, a paragraph), which the writer bounds by
// most_xml_per_call(); the text part's start and end (the declaration, the
// root element, the section) take less than kTextPartFrame bytes.
uint64_t WordDocumentRenderer::text_part_bound(const DocumentInfo &d) const noexcept {
    constexpr uint64_t kTextPartFrame = 4096;
    const uint64_t per_call = most_xml_per_call();
    if (d.size > (UINT64_MAX - kTextPartFrame) / per_call) return UINT64_MAX;
    return kTextPartFrame + d.size * per_call;
}

void WordDocumentRenderer::begin_document(const DocumentInfo &d) noexcept { open_document(d); }

void WordDocumentRenderer::end_document() noexcept {
    short_limit_ = 0;
    if (started_) end_paragraph(false);
    close_document();
    drain();
    zip_.finish();
}

void WordDocumentRenderer::begin_chunk(const ChunkInfo &c) noexcept {
    short_limit_ = 0;
    restating_ = true;
    para_align_set(c.save.paraAlign);
    format_.left = clamp_indent(c.carried.left);
    format_.right = clamp_indent(c.carried.right);
    format_.first = clamp_indent(c.save.firstIndent);
    para_spacing_set(0, c.save.lineSpacing, 0, 0);
    attrs_ = 0;
    widen();
}

void WordDocumentRenderer::widen() noexcept {
    widest_ = std::max(widest_, line_end(format_.left, format_.right, format_.first));
}

void WordDocumentRenderer::char_out_ex(VwWord c, VwWord type) noexcept {
    short_limit_ = 0;
    if (restating_) return;
    character(type == SO_CHARTYPE_BLANK ? 0x20 : c, true);
}

void WordDocumentRenderer::special_char_out(VwWord kind, VwWord) noexcept {
    short_limit_ = 0;
    switch (kind) {
    case SO_SPECIAL_TAB:
        open_piece();
        flush_run();
        take_stops();
        follow_tab();
        tab(attrs_);
        shown_ = true;
        used_runs_[attrs_] = true;
        commit();
        break;
    case SO_SPECIAL_HARD_HYPHEN:
        open_piece();
        advance(kNoCharacter, true);
        flush_run();
        no_break_hyphen(attrs_);
        shown_ = true;
        used_runs_[attrs_] = true;
        commit();
        break;
    case SO_SPECIAL_PAGE_BREAK: page_break(); break;
    case SO_SPECIAL_HARD_SPACE:
        open_piece();
        set_run(attrs_);
        add_run(kNoBreakSpace);
        advance(kNoCharacter, true);
        break;
    default: break;
    }
}

void WordDocumentRenderer::para_align_set(VwWord code) noexcept {
    format_.align = code >= SO_ALIGN_LEFT && code <= SO_ALIGN_JUSTIFIED ? int(code) : SO_ALIGN_LEFT;
}

void WordDocumentRenderer::para_indents_set(VwWord left, VwWord right, VwWord first) noexcept {
    format_.left = clamp_indent(left);
    format_.right = clamp_indent(right);
    format_.first = clamp_indent(first);
    widen();
}

void WordDocumentRenderer::para_margins_set(VwWord left, VwWord right) noexcept {
    format_.left = clamp_indent(left);
    format_.right = clamp_indent(kLineTwips - int64_t(clamp_indent(right)));
    widen();
}

void WordDocumentRenderer::para_spacing_set(VwWord, VwWord spacing, VwWord, VwWord) noexcept {
    format_.spacing = spacing < VwWord(kMinSpacing)   ? kMinSpacing
                      : spacing > VwWord(kMaxSpacing) ? kMaxSpacing
                                                      : uint32_t(spacing);
}

void WordDocumentRenderer::tab_stops_begin() noexcept {
    collecting_ = true;
    new_stops_.stop_count = 0;
}

void insert_stop(ParagraphFormat &f, const TabStop &stop) noexcept {
    uint32_t i = f.stop_count;
    while (i > 0 && f.stops[i - 1].position > stop.position) --i;
    if (i > 0 && f.stops[i - 1].position == stop.position) {
        f.stops[i - 1] = stop;
        return;
    }
    if (f.stop_count == kMaxTabStops) return;
    std::memmove(&f.stops[i + 1], &f.stops[i], (f.stop_count - i) * sizeof(TabStop));
    f.stops[i] = stop;
    ++f.stop_count;
}

void WordDocumentRenderer::tab_stops_end() noexcept {
    if (!collecting_) return;
    collecting_ = false;
    ++stops_version_;
    // A chunk start restates the ruler's list as it stands: the same list
    // keeps its generation.
    if (format_.stop_count == new_stops_.stop_count &&
        std::memcmp(format_.stops.data(), new_stops_.stops.data(),
                    new_stops_.stop_count * sizeof(TabStop)) == 0)
        return;
    std::memcpy(format_.stops.data(), new_stops_.stops.data(),
                new_stops_.stop_count * sizeof(TabStop));
    format_.stop_count = new_stops_.stop_count;
    ++stops_generation_;
}

// A tab goes to a stop of the list in force when it comes: an aligned tab
// field reports its own stops inside the paragraph.  The paragraph has one
// list, the stops in force at each of its tabs taken together (a later
// one replaces one at the same position); one without tabs keeps the list
// of its first character.  Only while the paragraph is not written yet.
void WordDocumentRenderer::take_stops() noexcept {
    if (open_ || (tabbed_ && taken_stops_ == stops_version_)) return;
    taken_stops_ = stops_version_;
    // A list other than the one the paragraph began with.
    if (stops_generation_ != para_generation_) para_stops_changed_ = true;
    if (!tabbed_) {
        tabbed_ = true;
        // in order already, as tab_stop_add keeps them
        std::memcpy(para_.stops.data(), format_.stops.data(), format_.stop_count * sizeof(TabStop));
        para_.stop_count = format_.stop_count;
        return;
    }
    merge_stops(para_, format_);
}

void merge_stops(ParagraphFormat &into, const ParagraphFormat &from) noexcept {
    std::array<TabStop, kMaxTabStops> merged;
    uint32_t room = uint32_t(kMaxTabStops) - into.stop_count, n = 0, i = 0, j = 0;
    while (i < into.stop_count || j < from.stop_count) {
        if (j == from.stop_count ||
            (i < into.stop_count && into.stops[i].position < from.stops[j].position)) {
            merged[n++] = into.stops[i++];
        } else if (i < into.stop_count && into.stops[i].position == from.stops[j].position) {
            merged[n++] = from.stops[j++];
            ++i;
        } else {
            if (room > 0) {
                merged[n++] = from.stops[j];
                --room;
            }
            ++j;
        }
    }
    std::memcpy(into.stops.data(), merged.data(), n * sizeof(TabStop));
    into.stop_count = n;
}

void WordDocumentRenderer::break_out(VwWord type, VwWord, const BreakInfo &info) noexcept {
    short_limit_ = 0;
    if (type == SO_BREAK_PARAGRAPH) end_paragraph(!info.ends_ruler);
    else if (type == SO_BREAK_EOF && started_) end_paragraph(false);
}

void WordDocumentRenderer::character(VwWord c, bool hidden) noexcept {
    if (!piece_) [[unlikely]]
        open_piece();
    advance(c, !hidden || hidden_);
    const unsigned run = attrs_ | (hidden ? 1u << kHiddenRun : 0);
    if (run != run_) [[unlikely]]
        set_run(run);
    if (single_byte_ && c >= 0x20 && c <= 0xFF) [[likely]] {
        // One 8-byte store: the buffer has room past kRunPiece.
        std::memcpy(run_buffer_ + run_size_, &xml_glyphs_[c], sizeof(ShortText));
        run_size_ += xml_glyphs_[c].size;
        if (run_size_ >= kRunPiece) [[unlikely]]
            flush_run();
    } else if (c < 0x20 || c > 0xFF) {
        flush_decoder();
        add_run(kReplacement);
    } else {
        decoder_.put(uint8_t(c), scratch_);
        add_decoded();
    }
    short_limit_ = piece_ && run_ == attrs_ && single_byte_ && field_ < 0 ? kRunPiece : 0;
}

// The paragraph begins with its first character, tab or special
// character: its format is the one in force then.
void WordDocumentRenderer::start_item() noexcept {
    if (started_) return;
    started_ = true;
    para_.copy_from(format_);
    para_.right = laid_out_right_indent(para_.left, para_.right, para_.first);
    para_generation_ = stops_generation_;
    para_stops_changed_ = false;
    x_ = int64_t(para_.left) + para_.first;
    field_ = -1;
    fields_.clear();
}

// Where the text ends on the line, in the format's measure (one column a
// character shown), as the HTML page reckons it: a tab goes to the next
// stop in force to the right of it; a stop at or past the end of the line
// starts the next line.  An aligned stop opens a field, whose text before
// the alignment character stands before the stop: the field ends at the
// next tab or the paragraph's end, that many columns after the stop as it
// has characters from the alignment character on.
void WordDocumentRenderer::follow_tab() noexcept {
    end_field();
    const TabStop *stop = nullptr;
    for (uint32_t i = 0; i < format_.stop_count; ++i)
        if (format_.stops[i].position > x_) {
            stop = &format_.stops[i];
            break;
        }
    if (stop == nullptr) {
        x_ += kDefaultTabTwips;
        return;
    }
    if (stop->position >= line_end(para_.left, para_.right, para_.first)) {
        x_ = para_.left;
        return;
    }
    x_ = stop->position;
    if (stop->character >= 0) {
        field_ = stop->character;
        field_stop_ = stop->position;
        field_char_seen_ = false;
    }
}

void WordDocumentRenderer::advance_field(VwWord c) noexcept {
    if (!field_char_seen_ && c != VwWord(field_)) return;
    field_char_seen_ = true;
    x_ += kColumnTwips;
}

void WordDocumentRenderer::end_field() noexcept {
    if (field_ < 0) return;
    field_ = -1;
    if (fields_.size() < kMaxTabStops)
        fields_.push_back(AlignedField{field_stop_, int32_t(field_char_seen_ ? x_ : field_stop_)});
}

// The paragraph's format as the page holds it (page.h): every line at
// least two columns wide, and no stop past the right end of the line (a
// tab to such a stop goes to the end of the line, and the text after it
// starts the next line).
void WordDocumentRenderer::lay_out(ParagraphFormat &f) noexcept {
    f.right = laid_out_right_indent(f.left, f.right, f.first);
    const int32_t end = int32_t(line_end(f.left, f.right, f.first));
    uint32_t n = 0;
    while (n < f.stop_count && f.stops[n].position < end) ++n;
    if (n < f.stop_count) {
        f.stops[n] = TabStop{end, -1};
        f.stop_count = n + 1;
    }
}

// The paragraph (or its part after a page break) begins with its first
// item; its start tag waits until its end (or kPendingLimit bytes of it),
// as its tabs may still bring stops.
void WordDocumentRenderer::open_piece() noexcept {
    start_item();
    if (piece_) return;
    piece_ = true;
    shown_ = false;
    hidden_text_ = false;
    // The start tag as the paragraph's start gives it, where the style of
    // its format is the one kept from the paragraph before (a new style is
    // numbered only once a paragraph keeps it): no hidden mark, no fields.
    predicted_style_ = paragraph_style(false);
    tag_at_ = xml_.size();
    open_paragraph(predicted_style_ == kUnknownStyle ? -1 : predicted_style_, false, break_pending_,
                   xml_);
    body_at_ = xml_.size();
}

// at_end: the paragraph is complete, and if all of it is hidden text its
// paragraph mark is hidden too, so that it takes no line.  The tag that
// open_piece() wrote stays where the paragraph came out as it began.
void WordDocumentRenderer::write_start(bool at_end) noexcept {
    if (open_) return;
    open_ = true;
    end_field();
    const bool page_break = break_pending_;
    break_pending_ = false;
    const int style = para_stops_changed_ || predicted_style_ == kUnknownStyle
                          ? paragraph_style(true)
                          : predicted_style_;
    const bool hidden_mark = at_end && hidden_text_ && !shown_;
    if (style != predicted_style_ || hidden_mark || (start_has_fields() && !fields_.empty())) {
        tag_.clear();
        open_paragraph(style, hidden_mark, page_break, tag_);
        const size_t old_size = body_at_ - tag_at_;
        if (std::string_view(xml_).substr(tag_at_, old_size) != tag_) {
            xml_.replace(tag_at_, old_size, tag_);
            body_at_ = tag_at_ + tag_.size();
        }
    }
    paragraph_opened(style, page_break);
}

// The style of the paragraph being opened.  Its format is para_ as the
// page holds it (lay_out), without the first-line indent after a page
// break: a function of para_'s own fields, its stops (those of the
// generation it began with, unless a tab took others) and continuation_.
// Paragraphs under one ruler come one after another, so the style of the
// last such key is kept and the format is not laid out and looked up again.
int WordDocumentRenderer::paragraph_style(bool add) noexcept {
    const bool keyed = !para_stops_changed_;
    if (keyed && last_key_.generation == para_generation_ &&
        last_key_.continuation == continuation_ && last_key_.align == para_.align &&
        last_key_.left == para_.left && last_key_.right == para_.right &&
        last_key_.first == para_.first && last_key_.spacing == para_.spacing)
        return last_key_.style;
    if (!add) return kUnknownStyle;
    ParagraphFormat &f = laid_out_;
    f.copy_from(para_);
    lay_out(f);
    if (continuation_) f.first = 0;
    const int style = style_of(f);
    if (keyed)
        last_key_ = StyleKey{para_generation_, continuation_, para_.align,   para_.left,
                             para_.right,      para_.first,   para_.spacing, style};
    return style;
}

// Passes the paragraph's content on once its start tag stands.
void WordDocumentRenderer::commit() noexcept {
    if (!open_) {
        if (xml_.size() - body_at_ < kPendingLimit) return;
        write_start(false);
    }
    body_at_ = xml_.size();
    if (xml_.size() >= kDrainSize) drain();
}

void WordDocumentRenderer::end_piece() noexcept {
    flush_run();
    end_field();
    if (!piece_) return;
    write_start(true);
    close_paragraph();
    commit();
    piece_ = false;
    open_ = false;
}

int WordDocumentRenderer::style_of(const ParagraphFormat &f) {
    if (last_style_ != -2 && f == last_format_) return last_style_;
    const uint64_t hash = f.hash();
    int style = -1;
    size_t slot = size_t(hash) & (kStyleSlots - 1);
    const uint64_t tag = hash & ~kStyleMask;
    for (uint64_t entry; (entry = style_slots_[slot]) != 0; slot = (slot + 1) & (kStyleSlots - 1)) {
        const size_t s = size_t(entry & kStyleMask) - 1u;
        if ((entry & ~kStyleMask) == tag && styles_[s] == f) {
            style = int(s);
            break;
        }
    }
    if (style < 0 && styles_.size() < kMaxParagraphStyles) {
        style = int(styles_.size());
        styles_.push_back(f);
        style_slots_[slot] = tag | uint64_t(style + 1);
    }
    last_format_.copy_from(f);
    last_style_ = style;
    return style;
}

void WordDocumentRenderer::set_run(unsigned run) noexcept {
    if (run == run_) return;
    flush_run();
    run_ = run;
}

// The UTF-8 that a decoder of several bytes a character gave, escaped.
void WordDocumentRenderer::add_decoded() noexcept {
    if (scratch_.empty()) return;
    escaped_.clear();
    html_escape(scratch_, escaped_);
    scratch_.clear();
    add_run(escaped_);
}

void WordDocumentRenderer::flush_decoder() noexcept {
    if (single_byte_) return;
    decoder_.flush(scratch_);
    add_decoded();
}

// Appends to the run's text; the text stays below kRunPiece bytes, so the
// 8-byte store of character() always fits.
void WordDocumentRenderer::add_run(std::string_view s) noexcept {
    if (s.size() > kRunBuffer - run_size_) emit_run();
    if (s.size() >= kRunPiece) {
        emit_text(s);
        return;
    }
    std::memcpy(run_buffer_ + run_size_, s.data(), s.size());
    run_size_ += s.size();
    if (run_size_ >= kRunPiece) emit_run();
}

void WordDocumentRenderer::emit_text(std::string_view s) noexcept {
    text(s, run_);
    used_runs_[run_] = true;
    if ((run_ & (1u << kHiddenRun)) == 0 || hidden_) shown_ = true;
    else hidden_text_ = true;
    commit();
}

void WordDocumentRenderer::emit_run() noexcept {
    if (run_size_ == 0) return;
    const size_t size = run_size_;
    run_size_ = 0;
    emit_text(std::string_view(run_buffer_, size));
}

void WordDocumentRenderer::flush_run() noexcept {
    flush_decoder();
    emit_run();
}

void WordDocumentRenderer::page_break() noexcept {
    start_item();
    end_field();
    end_piece();
    fields_.clear();
    x_ = para_.left;
    break_pending_ = true;
    continuation_ = true;
}

// keep_empty: an empty paragraph is an empty line (not so the end of a
// ruler record or of the file).
void WordDocumentRenderer::end_paragraph(bool keep_empty) noexcept {
    flush_run();
    if (!piece_ && keep_empty && !continuation_) open_piece();
    end_piece();
    started_ = false;
    continuation_ = false;
    tabbed_ = false;
}

}  // namespace sc
