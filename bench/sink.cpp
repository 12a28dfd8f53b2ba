// SPDX-License-Identifier: Apache-2.0
// The checksum host's routines, one for each signature the filter calls.
#include "sink.h"

namespace spt_bench {

namespace {

// Feeds each output call into one checksum. install_sink() registers a routine under each routine
// number and stores the Sink's address as the first user value; the filter hands that value back
// as u1, and this cast turns it into the Sink again. The sum is unsigned, so it wraps on overflow.
// The Sink has to outlive the filter's calls.
inline Sink *sink(VwWord user1) { return reinterpret_cast<Sink *>(user1); }

VwWord char_out_ex(VwWord c, VwWord, VwWord u1, VwWord) {
    return VwWord(sink(u1)->sum += uint64_t(c));
}
VwWord special_char_out(VwWord kind, VwWord, VwWord u1, VwWord) {
    return VwWord(sink(u1)->sum += uint64_t(kind));
}
VwWord char_attr_set(VwWord code, VwWord, VwWord u1, VwWord) {
    return VwWord(sink(u1)->sum += uint64_t(code));
}
VwWord para_align_set(VwWord code, VwWord u1, VwWord) {
    return VwWord(sink(u1)->sum += uint64_t(code));
}
VwWord para_indents_set(VwWord left, VwWord, VwWord, VwWord u1, VwWord) {
    return VwWord(sink(u1)->sum += uint64_t(left));
}
// Begin and end carry no value of their own, so each counts as 1.
VwWord tab_stops_begin(VwWord u1, VwWord) { return VwWord(++sink(u1)->sum); }
VwWord tab_stops_end(VwWord u1, VwWord) { return VwWord(++sink(u1)->sum); }
VwWord tab_stop_add(const TabStopRec *stop, VwWord u1, VwWord) {
    return VwWord(sink(u1)->sum += uint64_t(stop->position));
}
VwWord para_margins_set(VwWord left, VwWord, VwWord u1, VwWord) {
    return VwWord(sink(u1)->sum += uint64_t(left));
}
VwWord section_type_set(VwWord type, VwWord u1, VwWord) {
    return VwWord(sink(u1)->sum += uint64_t(type));
}
// The value added is the second argument; the first is ignored.
VwWord para_spacing_set(VwWord, VwWord spacing, VwWord, VwWord, VwWord u1, VwWord) {
    return VwWord(sink(u1)->sum += uint64_t(spacing));
}

VwWord break_out(VwWord type, VwWord, VwWord u1, VwWord) {
    Sink *s = sink(u1);
    s->sum += uint64_t(type);
    // The low 16 bits select the kind, though the whole word went into the sum. The end of the
    // file is answered 1 whatever breakAnswer says, and nothing here clears atEnd again.
    if ((type & 0xFFFF) == SO_BREAK_EOF) {
        s->atEnd = true;
        return 1;
    }
    return s->breakAnswer;
}

template <class Fn>
void install(SptProc *proc, int id, Fn *routine) {
    // The cast drops the signature, so the compiler cannot check that a routine fits its number.
    VwSetSoRtn(id, reinterpret_cast<VwRoutine>(routine), proc);
}

}  // namespace

VwWord sink_char_out(VwWord c, VwWord u1, VwWord) { return VwWord(sink(u1)->sum += uint64_t(c)); }

void install_sink(SptProc *proc, Sink *s) {
    install(proc, SO_CHAROUT, &sink_char_out);
    install(proc, SO_CHAROUTEX, &char_out_ex);
    install(proc, SO_SPECIALCHAROUT, &special_char_out);
    install(proc, SO_CHARATTRSET, &char_attr_set);
    install(proc, SO_PARAALIGNSET, &para_align_set);
    install(proc, SO_PARAINDENTSSET, &para_indents_set);
    install(proc, SO_TABSTOPSBEGIN, &tab_stops_begin);
    install(proc, SO_TABSTOPSEND, &tab_stops_end);
    install(proc, SO_TABSTOPADD, &tab_stop_add);
    install(proc, SO_PARAMARGINSSET, &para_margins_set);
    install(proc, SO_BREAKOUT, &break_out);
    install(proc, SO_SECTIONTYPESET, &section_type_set);
    install(proc, SO_PARASPACINGSET, &para_spacing_set);
    // Needed before the filter calls a routine, since each one dereferences u1.
    VwSetUser(reinterpret_cast<VwWord>(s), 0, proc);
}

}  // namespace spt_bench
