// SPDX-License-Identifier: Apache-2.0
// Target "ruler": the ruler parser on one record, and the measure parser
// on texts, each alone.
//
// Input: one flags byte, then the record body (the bytes after the ruler
// code).
//   flags & 0x01   the host answers 1 to the end-of-file break, so the
//                  parser stops there without its end steps
//
// get_ruler_info runs on a fresh instance under the default ruler.  It must
// read the record without a seek, stop just after the first line feed its
// main loop reads or at the end of the file, echo only bytes of the record
// and in their order, and end (unless the host stopped it) with the
// spacing, the indents when they were reset, the full list of 30 stops as
// the fields hold them, and the alignment when it was reset.  The silent
// parse that the chunk reader uses to rebuild a ruler's fields must leave
// exactly the fields of the reporting parse (fuzz builds only, where the
// filter's internals are linked in).
//
// ascii2dec runs on every NUL-separated piece of the input and must give
// the value of the measure rule, worked out here independently.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_host.h"
#include "targets.h"

#if defined(VS_SPT_FUZZ_INTERNALS)
#include "ruler/ruler_parser.h"
#endif

namespace spt_fuzz {

namespace {

// The measure rule: an integer part up to the first NUL or full stop, and
// up to two places after it, in hundredths, all modulo 65536; any byte
// counts as its code minus 48.
uint32_t hundredths(const unsigned char *p) {
    uint32_t whole = 0;
    for (; *p != 0 && *p != '.'; ++p) whole = (whole * 10 + *p - 48) & 0xFFFF;
    if (*p == 0) return whole * 100 & 0xFFFF;
    ++p;
    uint32_t fraction = 0;
    int places = 0;
    for (; *p != 0 && places < 2; ++p, ++places) fraction = (fraction * 10 + *p - 48) & 0xFFFF;
    if (places == 1) fraction = fraction * 10 & 0xFFFF;
    return (whole * 100 + fraction) & 0xFFFF;
}

void check_measures(const uint8_t *data, size_t size) {
    size_t start = 0;
    for (int pieces = 0; start <= size && pieces < 64; ++pieces) {
        const uint8_t *end = static_cast<const uint8_t *>(
            std::memchr(data + start, 0, size - start));
        const size_t length = end != nullptr ? size_t(end - data) - start : size - start;
        const std::string text(reinterpret_cast<const char *>(data) + start, length);
        const VwWord got = ascii2dec(text.c_str(), nullptr);
        const uint32_t want = hundredths(reinterpret_cast<const unsigned char *>(text.c_str()));
        FUZZ_CHECK(got == VwWord(want), "ascii2dec(\"%.40s\") = %lld, the rule gives %u",
                   text.c_str(), static_cast<long long>(got), unsigned(want));
        start += length + 1;
    }
}

bool same_ruler_fields(const SptData &a, const SptData &b) {
    return a.leftMargin == b.leftMargin && a.rightMargin == b.rightMargin &&
           a.tabInterval == b.tabInterval &&
           std::memcmp(a.tabAlignMask, b.tabAlignMask, sizeof a.tabAlignMask) == 0 &&
           std::memcmp(a.tabStops, b.tabStops, sizeof a.tabStops) == 0 &&
           a.save.paraAlign == b.save.paraAlign && a.save.lineSpacing == b.save.lineSpacing &&
           a.save.firstIndent == b.save.firstIndent;
}

// The calls after the last byte of the record: the end steps.
void check_end_steps(const std::vector<Event> &events, size_t from, const SptData &d) {
    char text[160];
    size_t i = from;
    auto at = [&](size_t k) -> const Event & {
        static const Event none{0, {0, 0, 0, 0}};
        return k < events.size() ? events[k] : none;
    };
    FUZZ_CHECK(at(i).id == SO_PARASPACINGSET && at(i).a[1] == d.save.lineSpacing,
               "the end steps start with %s, lineSpacing is %u",
               event_text(at(i), text, sizeof text), unsigned(d.save.lineSpacing));
    ++i;
    if (at(i).id == SO_PARAINDENTSSET) {
        FUZZ_CHECK(at(i).a[2] == 0 && d.save.firstIndent == 0,
                   "the end steps reset the "
                   "first-line indent with %s",
                   event_text(at(i), text, sizeof text));
        ++i;
    }
    FUZZ_CHECK(at(i).id == SO_TABSTOPSBEGIN, "the end steps give %s, not the stop list",
               event_text(at(i), text, sizeof text));
    ++i;
    for (int j = 0; j < VW_TAB_STOP_COUNT; ++j, ++i) {
        const Event &e = at(i);
        FUZZ_CHECK(e.id == SO_TABSTOPADD && e.a[0] == VW_TAB_PLAIN && e.a[2] == 0 &&
                       e.a[3] == VwWord(int32_t(uint32_t(d.tabStops[j]) * VW_TWIPS_PER_COLUMN)),
                   "stop %d of the ruler is %s, the field holds column %d", j,
                   event_text(e, text, sizeof text), int(d.tabStops[j]));
    }
    FUZZ_CHECK(at(i).id == SO_TABSTOPSEND, "the stop list ends with %s",
               event_text(at(i), text, sizeof text));
    ++i;
    if (at(i).id == SO_PARAALIGNSET) {
        FUZZ_CHECK(at(i).a[0] == 1 && d.save.paraAlign == 1, "the end steps give %s",
                   event_text(at(i), text, sizeof text));
        ++i;
    }
    FUZZ_CHECK(i == events.size(), "%s after the end steps", event_text(at(i), text, sizeof text));
}

void check_ruler(const uint8_t *data, size_t size, bool stopAtEnd) {
    HostFile file(data, size);
    Recorder out;
    out.policy = {uint8_t(stopAtEnd ? 0 : 4)};  // answers 1 or 0
    Instance doc(file, out);
    default_ruler(doc.proc);
    const SptSave before = doc.proc->data.save;
    out.events.clear();
    const uint32_t seeks = file.seeks;

    out.begin_read();
    const VwWord result = get_ruler_info(doc.handle, doc.proc);
    check_handle(doc.handle);
    const std::vector<Event> &events = out.events;
    const SptData &d = doc.proc->data;
    const uint32_t at = uint32_t(VwCharTell(doc.handle));
    char text[160];

    FUZZ_CHECK(file.seeks == seeks, "the ruler parser moved the file");
    const SptSave &after = d.save;
    FUZZ_CHECK(after.chunkPos == before.chunkPos && after.rulerPos == before.rulerPos &&
                   std::memcmp(after.attrOn, before.attrOn, sizeof after.attrOn) == 0 &&
                   after.attrDepth == before.attrDepth &&
                   after.alignTabIndex == before.alignTabIndex,
               "the ruler parser changed a field of the text reader");

    // Where it stopped, and whether the host stopped it.
    size_t breaks = 0, lastBreak = 0;
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].id == SO_BREAKOUT) {
            ++breaks;
            lastBreak = i;
        }
    FUZZ_CHECK(breaks <= 1, "%zu breaks in one ruler record", breaks);
    if (breaks == 0) {
        FUZZ_CHECK(at >= 1 && at <= size && data[at - 1] == '\n',
                   "the record ended at %u of %zu, not after a line feed", unsigned(at), size);
    } else {
        FUZZ_CHECK(events[lastBreak].a[0] == SO_BREAK_EOF && at > size,
                   "a break inside the record at %u of %zu", unsigned(at), size);
        if (stopAtEnd) {
            FUZZ_CHECK(result == 0 && lastBreak + 1 == events.size(),
                       "told to stop at the end of the file, the parser answered %lld "
                       "and went on with %zu calls",
                       static_cast<long long>(result), events.size() - lastBreak - 1);
        }
    }

    // The echo: bytes of the record, in order, each at most once; a 31
    // goes out as a blank of type 2.
    const size_t consumed = at < size ? at : size;
    size_t next = 0;
    size_t firstEndStep = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
        const Event &e = events[i];
        if (e.id == SO_PARASPACINGSET) firstEndStep = i;
        if (e.id != SO_CHAROUTEX) continue;
        const int want = e.a[1] == 2 ? 31 : int(e.a[0]);
        while (next < consumed && data[next] != want) ++next;
        FUZZ_CHECK(next < consumed,
                   "echo %s is no byte of the record that follows the "
                   "earlier echoes",
                   event_text(e, text, sizeof text));
        ++next;
    }
    const bool stopped = breaks != 0 && stopAtEnd;
    if (!stopped) check_end_steps(events, firstEndStep, d);

#if defined(VS_SPT_FUZZ_INTERNALS)
    // The silent parse of the chunk start, from the same state.
    if (!stopped) {
        HostFile again(data, size);
        Recorder unused;
        Instance quiet(again, unused, false);
        default_ruler(quiet.proc);
        quiet.proc->data.save = before;
        spt::parse_ruler<false>(quiet.handle, quiet.proc);
        FUZZ_CHECK(same_ruler_fields(quiet.proc->data, d),
                   "the silent parse left other ruler fields than the reporting parse");
        FUZZ_CHECK(uint32_t(VwCharTell(quiet.handle)) == at,
                   "the silent parse stopped at %u, the reporting parse at %u",
                   unsigned(uint32_t(VwCharTell(quiet.handle))), unsigned(at));
    }
#else
    (void)&same_ruler_fields;
#endif
}

}  // namespace

int ruler_target(const uint8_t *data, size_t size) {
    Input in(data, size);
    const uint8_t flags = in.byte();
    check_measures(in.data(), in.size());
    check_ruler(in.data(), in.size(), (flags & 1) != 0);
    return 0;
}

}  // namespace spt_fuzz
