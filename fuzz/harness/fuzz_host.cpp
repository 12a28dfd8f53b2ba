// SPDX-License-Identifier: Apache-2.0
#include "fuzz_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace spt_fuzz {

// Plays the host for a filter under fuzzing: it serves the document from memory, takes the
// filter's output calls and aborts at the first broken rule. Data enters through the `op_`
// functions, where a fault script can bend each read, seek or tell. Output leaves through the `r_`
// routines, which pack their arguments into an `Event` and hand it to `Recorder::arrive` to be
// checked, kept and, for breaks, answered. `Instance` ties one file and one recorder to a filter
// instance and must see its set-up calls in the order its constructor makes them. Chunks are then
// read with their starting state and answers, so that `reread` can repeat them for comparison.
void fail(const char *format, ...) {
    std::fputs("vs_spt fuzz: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

namespace {

constexpr bool kWideWord = sizeof(VwWord) == 8;

// A stored word whose low 32 bits are `low` and, on 64-bit builds, whose
// upper half is garbage the filter must ignore.
VwWord garbled(uint32_t low) {
    // The shift binds tighter than the `|`, so a `low` of 5 becomes 0xC0FFEE1700000005. Code that
    // compares the whole word instead of its low half sees a wrong value.
    if constexpr (kWideWord) return VwWord(uint64_t(0xC0FFEE17u) << 32 | low);
    return VwWord(low);
}

// One byte of the fault script, or nullptr-like -1 when the file is
// honest or the script has run out.
int script_byte(HostFile *f) {
    // The size is tested first because `Input::byte` gives 0 when it is empty, which could not be
    // told from a real zero in the script. Callers treat any negative result as an honest
    // operation.
    if (f->faults == nullptr || f->faults->script.size() == 0) return -1;
    return f->faults->script.byte();
}

// Call this only after `script_byte` has returned a value of 0 or more, which proves that
// `f->faults` is not null. One fault that is not benign clears the flag for good, since nothing
// here sets it again.
void misbehaved(HostFile *f, bool benign) {
    ++f->faults->faults;
    if (!benign) f->faults->benign = false;
}

VwWord store(HostFile *f, uint32_t value) {
    // The garbage does not depend on the script: it goes on after the script has run out, uses up
    // no script byte and is not counted as a fault.
    return f->faults != nullptr && f->faults->garbageUpperBits ? garbled(value) : VwWord(value);
}

HostFile *of(VwBlockFile *object) { return reinterpret_cast<HostFile *>(object); }

VwWord op_close(VwBlockFile *) { return 0; }

// Each call uses at most one script byte, which decides three things separately: how many bytes
// are copied, what status is returned and what count is stored. An honest read copies what is
// left, up to the size asked for, and returns 0 even at the end of the file, where the count is 0.
VwWord op_read(VwBlockFile *object, void *destination, VwWord size, VwWord *count) {
    HostFile *f = of(object);
    ++f->reads;
    if (f->reader != nullptr) {
        // The refill reads whole buffers into the handle, nothing else.
        FUZZ_CHECK(destination == f->reader->buffer,
                   "read into %p, not into the handle's buffer %p", destination,
                   static_cast<const void *>(f->reader->buffer));
        FUZZ_CHECK(size == VW_CHAR_BUFFER_SIZE, "read of %lld bytes, not %d",
                   static_cast<long long>(size), VW_CHAR_BUFFER_SIZE);
    }
    // Only the low 32 bits of the size count. A seek may have left the position beyond the end, so
    // the subtraction is guarded: without the test it would wrap to a huge number of available
    // bytes.
    const uint64_t want = uint32_t(size);
    const uint64_t available = f->position < f->size ? f->size - f->position : 0;
    uint64_t delivered = std::min(want, available);

    VwWord status = 0;
    bool storeCount = true;
    VwWord lie = 0;
    bool lying = false;
    const int r = script_byte(f);
    if (r >= 0) {
        // The low three bits choose the fault and the upper five its amount. The byte 0x2C (44)
        // gives kind 4 and amount 5, a short read of at most 1 + 2 * 25 = 51 bytes.
        const int kind = r & 7, amount = r >> 3;  // amount 0 to 31
        switch (kind) {
        case 3:  // a premature end: success with nothing delivered
            // At the real end of the file, delivering nothing is the truth, so it is not counted
            // as a fault.
            if (available > 0) misbehaved(f, false);
            delivered = 0;
            break;
        case 4:  // short but honest
            // The limit is at least 1, so a short read never looks like the end of the file while
            // bytes remain. The largest limit, for amount 31, is 1923.
            delivered = std::min<uint64_t>(delivered, 1 + 2 * uint64_t(amount * amount));
            misbehaved(f, true);
            break;
        case 5:  // fails, having delivered some bytes and stored their count
            delivered = std::min<uint64_t>(delivered, uint64_t(amount) * 67);
            // An odd amount fails with -1, an even one with a positive status: amount 4 delivers
            // up to 268 bytes and returns 5. The filter thus meets failures of both signs.
            status = amount & 1 ? -1 : 1 + amount;
            misbehaved(f, false);
            break;
        case 6:  // fails without touching anything
            delivered = 0;
            status = -1;
            // The caller's count keeps whatever it held before the call, so a filter that uses it
            // without looking at the status works with a stale value.
            storeCount = false;
            misbehaved(f, false);
            break;
        case 7: {  // succeeds, but the count it stores is not what it delivered
            delivered = std::min<uint64_t>(delivered, uint64_t(amount) * 67);
            // The amount picks both the bytes delivered and the lie. Amount 5 delivers at most 335
            // bytes and claims six more than it delivered; amount 8 delivers at most 536 and
            // claims 0xFFFFFFFF.
            const VwWord lies[6] = {VwWord(want),        VwWord(want + 1),
                                    VwWord(0xFFFFFFFFu), VwWord(-1),
                                    VwWord(65535),       VwWord(delivered + 1 + uint64_t(amount))};
            lie = lies[amount % 6];
            lying = true;
            misbehaved(f, false);
            break;
        }
        default: break;  // honest
        }
    }
    // The position moves by what was really copied, even when the stored count is a lie, so later
    // reads and tells follow the host's own truth. The copy is skipped for zero bytes because the
    // position may then lie beyond the data.
    if (storeCount) {
        if (delivered > 0) std::memcpy(destination, f->data + f->position, delivered);
        f->position += delivered;
        *count = lying ? lie : store(f, uint32_t(delivered));
    }
    return status;
}

// Mode 0 counts from the start, 1 from the current position and 2 from the end. The offset is
// unsigned for mode 0 and signed for the others, in each case taken from its low 32 bits. An
// unknown mode returns before a script byte is used; a target below zero is refused only after one
// was.
VwWord op_seek(VwBlockFile *object, VwWord mode, VwWord offset) {
    HostFile *f = of(object);
    ++f->seeks;
    int64_t target = -1;
    switch (mode) {
    case 0: target = int64_t(uint32_t(offset)); break;
    case 1: target = int64_t(f->position) + int32_t(offset); break;
    case 2: target = int64_t(f->size) + int32_t(offset); break;
    default: return 1;  // an unknown mode is refused
    }
    const int r = script_byte(f);
    if (r >= 0 && (r & 3) == 2) {  // refused, the file stays where it was
        misbehaved(f, false);
        return 1;
    }
    if (r >= 0 && (r & 3) == 3) {  // claims success, but lands elsewhere
        misbehaved(f, false);
        // The modulus keeps the landing place from 0 to the size, both included. With 100 bytes,
        // the script byte 0x0B gives 2 * 97 = 194, and 194 % 101 puts the file at 93.
        f->position = uint64_t(r >> 2) * 97 % (f->size + 1);
        return 0;
    }
    if (target < 0) return 1;
    // A target past the end is accepted; `op_read` then finds nothing available there.
    f->position = uint64_t(target);
    return 0;
}

VwWord op_tell(VwBlockFile *object, VwWord *position) {
    HostFile *f = of(object);
    ++f->tells;
    const int r = script_byte(f);
    if (r >= 0 && (r & 3) == 2) {  // fails, leaving a wrong position behind
        // This counts as benign although a wrong position is stored, because the status says that
        // the call failed and the value must not be used.
        misbehaved(f, true);
        *position = store(f, uint32_t(f->position + 12345));
        return 1;
    }
    if (r >= 0 && (r & 3) == 3) {  // claims a position the file is not at
        // The claimed position is 1 to 64 bytes too far, and the status is 0, so the filter gets
        // no sign of the error.
        misbehaved(f, false);
        *position = store(f, uint32_t(f->position + 1 + uint32_t(r >> 2)));
        return 0;
    }
    *position = store(f, uint32_t(f->position));
    return 0;
}

VwWord op_open(VwBlockFile **handle, VwWord, void *, VwWord) {
    *handle = nullptr;
    return 1;  // the fuzz host opens no further files
}

// ------------------------------------------------------------------------
// Output routines
// ------------------------------------------------------------------------

VwWord r_char_out(VwWord c, VwWord u1, VwWord u2) {
    // Unused argument slots are filled with zeros here and in the routines below, because `Event`
    // equality compares all four words whatever the call is.
    return Recorder::arrive({SO_CHAROUT, {c, 0, 0, 0}}, u1, u2);
}
VwWord r_char_out_ex(VwWord c, VwWord type, VwWord u1, VwWord u2) {
    return Recorder::arrive({SO_CHAROUTEX, {c, type, 0, 0}}, u1, u2);
}
VwWord r_special(VwWord kind, VwWord one, VwWord u1, VwWord u2) {
    return Recorder::arrive({SO_SPECIALCHAROUT, {kind, one, 0, 0}}, u1, u2);
}
VwWord r_attr(VwWord code, VwWord state, VwWord u1, VwWord u2) {
    return Recorder::arrive({SO_CHARATTRSET, {code, state, 0, 0}}, u1, u2);
}
VwWord r_align(VwWord code, VwWord u1, VwWord u2) {
    return Recorder::arrive({SO_PARAALIGNSET, {code, 0, 0, 0}}, u1, u2);
}
VwWord r_indents(VwWord left, VwWord right, VwWord first, VwWord u1, VwWord u2) {
    return Recorder::arrive({SO_PARAINDENTSSET, {left, right, first, 0}}, u1, u2);
}
VwWord r_stops_begin(VwWord u1, VwWord u2) {
    return Recorder::arrive({SO_TABSTOPSBEGIN, {0, 0, 0, 0}}, u1, u2);
}
VwWord r_stops_end(VwWord u1, VwWord u2) {
    return Recorder::arrive({SO_TABSTOPSEND, {0, 0, 0, 0}}, u1, u2);
}
VwWord r_stop_add(const TabStopRec *stop, VwWord u1, VwWord u2) {
    // The fields are copied into the event, so the record need not outlive the call.
    FUZZ_CHECK(stop != nullptr, "SOTabStopAdd with a null record");
    return Recorder::arrive(
        {SO_TABSTOPADD, {stop->type, stop->character, stop->fill, stop->position}}, u1, u2);
}
VwWord r_margins(VwWord left, VwWord right, VwWord u1, VwWord u2) {
    return Recorder::arrive({SO_PARAMARGINSSET, {left, right, 0, 0}}, u1, u2);
}
VwWord r_break(VwWord type, VwWord zero, VwWord u1, VwWord u2) {
    return Recorder::arrive({SO_BREAKOUT, {type, zero, 0, 0}}, u1, u2);
}
VwWord r_section(VwWord type, VwWord u1, VwWord u2) {
    return Recorder::arrive({SO_SECTIONTYPESET, {type, 0, 0, 0}}, u1, u2);
}
VwWord r_spacing(VwWord three, VwWord spacing, VwWord c, VwWord d, VwWord u1, VwWord u2) {
    return Recorder::arrive({SO_PARASPACINGSET, {three, spacing, c, d}}, u1, u2);
}
// Installed for the 52 numbers the filter never calls.
VwWord r_never(VwWord first, VwWord, VwWord) {
    fail("a routine the filter never calls was called (first argument %lld)",
         static_cast<long long>(first));
}

template <class Fn>
VwRoutine routine(Fn fn) {
    // The cast drops the signature, so the compiler cannot tell whether a routine fits the number
    // it is installed under. Each `r_` function must be matched by hand to the arguments the
    // filter passes for that number, with the two user words last.
    return reinterpret_cast<VwRoutine>(fn);
}

// The second user word is the complement of the recorder's address, XORed with this key. It
// therefore differs from the first word, and a call that passes the same word twice fails the test
// in `arrive`.
constexpr VwWord kUser2Key = VwWord(0x5AA5F00D);

}  // namespace

HostFile::HostFile(const uint8_t *bytes, size_t count) : ops{}, data(bytes), size(count) {
    ops.close = &op_close;
    ops.read = &op_read;
    ops.seek = &op_seek;
    ops.tell = &op_tell;
    ops.open = &op_open;
}

// Returns `buffer`, so the call can stand directly among the arguments of a message. Arguments are
// printed in decimal: a CharOut of 0x41 reads "CharOut(65)". An unknown id is shown as "?" with
// all four words.
const char *event_text(const Event &e, char *buffer, size_t size) {
    const char *name = "?";
    int args = 4;
    switch (e.id) {
    // clang-format off
    case SO_CHAROUT: name = "CharOut"; args = 1; break;
    case SO_CHAROUTEX: name = "CharOutEx"; args = 2; break;
    case SO_SPECIALCHAROUT: name = "SpecialCharOut"; args = 2; break;
    case SO_CHARATTRSET: name = "CharAttrSet"; args = 2; break;
    case SO_PARAALIGNSET: name = "ParaAlignSet"; args = 1; break;
    case SO_PARAINDENTSSET: name = "ParaIndentsSet"; args = 3; break;
    case SO_TABSTOPSBEGIN: name = "TabStopsBegin"; args = 0; break;
    case SO_TABSTOPSEND: name = "TabStopsEnd"; args = 0; break;
    case SO_TABSTOPADD: name = "TabStop"; args = 4; break;
    case SO_PARAMARGINSSET: name = "ParaMarginsSet"; args = 2; break;
    case SO_BREAKOUT: name = "BreakOut"; args = 2; break;
    case SO_SECTIONTYPESET: name = "SectionTypeSet"; args = 1; break;
    case SO_PARASPACINGSET: name = "ParaSpacingSet"; args = 4; break;
    case 0: name = "(none)"; args = 0; break;
    // clang-format on
    default: break;
    }
    int n = std::snprintf(buffer, size, "%s(", name);
    // `snprintf` returns the length the text would have had, so `n` can pass `size` when the text
    // is cut off. Testing it before each step keeps `size - n` from wrapping and the write inside
    // the buffer.
    for (int i = 0; i < args && n >= 0 && size_t(n) < size; ++i)
        n += std::snprintf(buffer + n, size - size_t(n), i ? ",%lld" : "%lld",
                           static_cast<long long>(e.a[i]));
    if (n >= 0 && size_t(n) < size) std::snprintf(buffer + n, size - size_t(n), ")");
    return buffer;
}

VwWord break_answer(uint8_t policy) {
    switch (policy & 7) {
    case 4: return 0;
    case 5: return 2;
    case 6: return -1;
    case 7:
        // 1 in the low half, more above it: not exactly 1 as a word.
        if constexpr (kWideWord) return VwWord(uint64_t(1) << 32 | 1);
        // Where the word has no upper half to fill, the extra bit goes just above the low 16 bits.
        // The value is 65537, which `read_from_here` does not accept as the end of a chunk.
        return VwWord(0x10001);
    default: return 1;
    }
}

// ------------------------------------------------------------------------
// Recorder
// ------------------------------------------------------------------------

Recorder::Recorder() : user2_(~VwWord(reinterpret_cast<intptr_t>(this)) ^ kUser2Key) {}

void Recorder::install(SptProc *proc) {
    // The trap goes into every slot first and the real routines then replace it in theirs. In the
    // opposite order the loop would overwrite the recording routines.
    for (int id = 1; id <= VW_SO_TABLE_SIZE; ++id) VwSetSoRtn(id, routine(&r_never), proc);
    VwSetSoRtn(SO_CHAROUT, routine(&r_char_out), proc);
    VwSetSoRtn(SO_CHAROUTEX, routine(&r_char_out_ex), proc);
    VwSetSoRtn(SO_SPECIALCHAROUT, routine(&r_special), proc);
    VwSetSoRtn(SO_CHARATTRSET, routine(&r_attr), proc);
    VwSetSoRtn(SO_PARAALIGNSET, routine(&r_align), proc);
    VwSetSoRtn(SO_PARAINDENTSSET, routine(&r_indents), proc);
    VwSetSoRtn(SO_TABSTOPSBEGIN, routine(&r_stops_begin), proc);
    VwSetSoRtn(SO_TABSTOPSEND, routine(&r_stops_end), proc);
    VwSetSoRtn(SO_TABSTOPADD, routine(&r_stop_add), proc);
    VwSetSoRtn(SO_PARAMARGINSSET, routine(&r_margins), proc);
    VwSetSoRtn(SO_BREAKOUT, routine(&r_break), proc);
    VwSetSoRtn(SO_SECTIONTYPESET, routine(&r_section), proc);
    VwSetSoRtn(SO_PARASPACINGSET, routine(&r_spacing), proc);
    // The filter now holds this object's address, so the recorder must not be moved or destroyed
    // while `proc` can still make output calls.
    VwSetUser(VwWord(reinterpret_cast<intptr_t>(this)), user2_, proc);
}

Event Recorder::last() const { return lastEvent; }

// `lastEvent` is left as it was. Clearing `lastAnswer` is what keeps the paragraph break that
// ended the previous chunk from passing as the end of a read that made no calls.
void Recorder::begin_read() {
    stopRequested = false;
    lastAnswer = 0;
}

// A replay takes precedence over the policy and leaves the policy's place untouched. That place
// also carries over from chunk to chunk: the policy bytes 0 and 4 give 1, 0, 1, 0 across the whole
// reading.
VwWord Recorder::answer() {
    VwWord a;
    if (replay != nullptr) {
        if (replayIndex < replay->size()) {
            a = (*replay)[replayIndex++];
        } else {
            // Running out of answers is noted, not fatal, so the caller can judge it after the
            // read. The answer 1 asks the filter to stop at this break.
            replayOverrun = true;
            a = 1;
        }
    } else if (policy.empty()) {
        a = 1;
    } else {
        a = break_answer(policy[policyIndex_]);
        policyIndex_ = (policyIndex_ + 1) % policy.size();
    }
    answers.push_back(a);
    return a;
}

// The three fields must agree: with 100 valid bytes and 30 remaining, the next byte is at `buffer`
// + 70. When nothing remains the pointer is not looked at, only the limit on `validBytes`.
void check_handle(const VwCharFile *f) {
    FUZZ_CHECK(f->validBytes <= VW_CHAR_BUFFER_SIZE, "validBytes %u exceeds the buffer",
               unsigned(f->validBytes));
    if (f->remaining > 0) {
        // A byte is waiting: it must be the buffer's, at the place the
        // counts say.
        FUZZ_CHECK(uint32_t(f->remaining) <= f->validBytes, "remaining %d exceeds validBytes %u",
                   f->remaining, unsigned(f->validBytes));
        FUZZ_CHECK(f->readPtr == f->buffer + (f->validBytes - uint32_t(f->remaining)),
                   "readPtr is buffer%+lld, but validBytes %u and remaining %d put "
                   "the next byte at buffer+%u",
                   static_cast<long long>(f->readPtr - f->buffer), unsigned(f->validBytes),
                   f->remaining, unsigned(f->validBytes - uint32_t(f->remaining)));
    }
}

// The filter must report a character right after taking its byte, so the byte before the current
// position has to explain the event. In a text of "A" and a tab, the tab is reported at position 2
// and `text[1]` is 0x09. Positions start at 1 here because some byte must already have been read.
void Recorder::check_position(const Event &e) {
    const uint32_t at = uint32_t(VwCharTell(const_cast<VwCharFile *>(reader)));
    char line[160];
    FUZZ_CHECK(at >= 1 && at <= textSize, "%s reported at position %u of %zu",
               event_text(e, line, sizeof line), unsigned(at), textSize);
    const int b = this->text[at - 1];
    bool matches = false;
    if (e.id == SO_CHAROUT) {
        // The byte 0x1F is the one case where the character reported differs from the byte: it may
        // arrive as a space.
        matches = b == e.a[0] || (b == 0x1F && e.a[0] == 0x20);
    } else {
        switch (e.a[0]) {
        case SO_SPECIAL_TAB: matches = b == 0x09 || b == 0x06; break;
        case SO_SPECIAL_HARD_HYPHEN: matches = b == 0x1E; break;
        case SO_SPECIAL_PAGE_BREAK: matches = b == 0x0C; break;
        case SO_SPECIAL_HARD_SPACE: matches = b == 0x1C; break;
        default: break;
        }
    }
    FUZZ_CHECK(matches, "%s reported at position %u, just after the byte 0x%02x",
               event_text(e, line, sizeof line), unsigned(at), unsigned(b));
}

void Recorder::check(const Event &e) {
    // This buffer hides the member of the same name, which is why the document is written as
    // `this->text` below.
    char text[160];
    const VwWord *a = e.a;
    if (this->text != nullptr && reader != nullptr &&
        (e.id == SO_CHAROUT || e.id == SO_SPECIALCHAROUT))
        check_position(e);
    FUZZ_CHECK(!stopRequested, "%s after SOBreakOut(1, 0) was answered 1",
               event_text(e, text, sizeof text));
    // `stopsInList_` is -1 outside a list and otherwise the number of stops seen so far. While a
    // list is open, only another stop or the end of the list may arrive.
    if (stopsInList_ >= 0) {
        FUZZ_CHECK(e.id == SO_TABSTOPADD || e.id == SO_TABSTOPSEND, "%s inside a tab stop list",
                   event_text(e, text, sizeof text));
    }
    switch (e.id) {
    case SO_CHAROUT:
        FUZZ_CHECK(a[0] >= 0x20 && a[0] <= 0xFF, "%s", event_text(e, text, sizeof text));
        break;
    case SO_CHAROUTEX:
        FUZZ_CHECK((a[1] == SO_CHARTYPE_HIDDEN && a[0] >= 0 && a[0] <= 0xFF) ||
                       (a[1] == SO_CHARTYPE_BLANK && a[0] == 32),
                   "%s", event_text(e, text, sizeof text));
        break;
    case SO_SPECIALCHAROUT:
        FUZZ_CHECK((a[0] == SO_SPECIAL_TAB || a[0] == SO_SPECIAL_HARD_HYPHEN ||
                    a[0] == SO_SPECIAL_PAGE_BREAK || a[0] == SO_SPECIAL_HARD_SPACE) &&
                       a[1] == 1,
                   "%s", event_text(e, text, sizeof text));
        break;
    case SO_CHARATTRSET: {
        FUZZ_CHECK(a[1] == 0 || a[1] == 1, "%s", event_text(e, text, sizeof text));
        // With a forged save area the codes may be arbitrary bytes, so only the on or off state
        // above can still be checked.
        if (forgedSave) break;
        const bool known = a[0] == SO_ATTR_BOLD || a[0] == SO_ATTR_ITALIC ||
                           a[0] == SO_ATTR_UNDERLINE || a[0] == SO_ATTR_SUBSCRIPT ||
                           a[0] == SO_ATTR_SUPERSCRIPT || a[0] == SO_ATTR_STRIKE_OUT ||
                           a[0] == SO_ATTR_DOUBLE_UNDERLINE;
        FUZZ_CHECK(known || (a[0] == SO_ATTR_CLEARED && a[1] == 0), "%s",
                   event_text(e, text, sizeof text));
        break;
    }
    case SO_PARAALIGNSET:
        FUZZ_CHECK(a[0] >= SO_ALIGN_LEFT && a[0] <= SO_ALIGN_JUSTIFIED, "%s",
                   event_text(e, text, sizeof text));
        break;
    case SO_PARAINDENTSSET: {
        // Columns of up to three digits, 144 twips each.
        constexpr VwWord kMax = 999 * VW_TWIPS_PER_COLUMN;
        FUZZ_CHECK(a[0] >= 0 && a[0] <= kMax && a[1] <= VW_LINE_TWIPS &&
                       a[1] >= VW_LINE_TWIPS - kMax && a[2] >= 0 && a[2] <= kMax,
                   "%s", event_text(e, text, sizeof text));
        break;
    }
    case SO_TABSTOPSBEGIN:
        FUZZ_CHECK(stopsInList_ < 0, "SOTabStopsBegin inside a list");
        stopsInList_ = 0;
        break;
    case SO_TABSTOPADD: {
        FUZZ_CHECK(stopsInList_ >= 0 && stopsInList_ < VW_TAB_STOP_COUNT,
                   "%s outside a list or past its 30 stops", event_text(e, text, sizeof text));
        ++stopsInList_;
        // A plain stop has no alignment character but may use either fill; an aligned one may name
        // any character but must use the field fill. Both must sit on a whole column.
        const bool plain = a[0] == VW_TAB_PLAIN && a[1] == 0;
        const bool aligned = a[0] == VW_TAB_ALIGNED && a[2] == VW_TAB_FILL_FIELD;
        FUZZ_CHECK((plain || aligned) && (a[2] == VW_TAB_FILL_RULER || a[2] == VW_TAB_FILL_FIELD) &&
                       a[3] % VW_TWIPS_PER_COLUMN == 0,
                   "%s", event_text(e, text, sizeof text));
        break;
    }
    case SO_TABSTOPSEND:
        // A list must be complete: fewer stops than `VW_TAB_STOP_COUNT` is as much an error as
        // more.
        FUZZ_CHECK(stopsInList_ == VW_TAB_STOP_COUNT, "SOTabStopsEnd after %d stops", stopsInList_);
        stopsInList_ = -1;
        break;
    case SO_PARAMARGINSSET:
        FUZZ_CHECK(a[0] == 0 && a[1] == VW_LINE_TWIPS, "%s", event_text(e, text, sizeof text));
        break;
    case SO_BREAKOUT:
        FUZZ_CHECK((a[0] == SO_BREAK_PARAGRAPH || a[0] == SO_BREAK_EOF) && a[1] == 0, "%s",
                   event_text(e, text, sizeof text));
        break;
    case SO_SECTIONTYPESET: FUZZ_CHECK(a[0] == 0, "%s", event_text(e, text, sizeof text)); break;
    case SO_PARASPACINGSET:
        FUZZ_CHECK(a[0] == SO_SPACING_MODE && a[1] >= 0 && a[1] <= 0xFFFF && a[2] == 0 && a[3] == 0,
                   "%s", event_text(e, text, sizeof text));
        break;
    default: fail("%s: an unknown routine", event_text(e, text, sizeof text));
    }
}

// The handle and the event are checked before anything is recorded, so a call that breaks a rule
// aborts with the recorder still in its earlier state. Only breaks are really answered; the other
// calls get a fixed 1.
VwWord Recorder::arrive(const Event &event, VwWord user1, VwWord user2) {
    auto *self = reinterpret_cast<Recorder *>(user1);
    FUZZ_CHECK(self != nullptr && user2 == self->user2_,
               "an output call arrived with user words %llx, %llx",
               static_cast<unsigned long long>(user1), static_cast<unsigned long long>(user2));
    if (self->reader != nullptr) check_handle(self->reader);
    self->check(event);
    ++self->count;
    self->lastEvent = event;
    if (self->keep) self->events.push_back(event);
    if (event.id != SO_BREAKOUT) return 1;  // ignored by the filter
    const VwWord a = self->answer();
    self->lastAnswer = a;
    // Set after `check` has run, so the break itself passes and the next call is the first to be
    // rejected. The whole word must be 1: for an answer with 1 only in its low half, the filter
    // may either stop or go on.
    if (event.a[0] == SO_BREAK_PARAGRAPH && a == 1) self->stopRequested = true;
    return a;
}

// ------------------------------------------------------------------------
// Instance
// ------------------------------------------------------------------------

Instance::Instance(HostFile &f, Recorder &r, bool installRoutines) : file(f), out(r) {
    // The order matters: the handle needs the instance, and the routines and user words must be in
    // place before the open and section calls, so that output from those already reaches the
    // recorder. The file and recorder are held by reference and must outlive this object.
    proc = VwAllocProc();
    FUZZ_CHECK(proc != nullptr, "VwAllocProc failed");
    VwLocalUp(file.block(), &handle, proc);
    FUZZ_CHECK(handle != nullptr, "VwLocalUp gave no handle");
    if (installRoutines) out.install(proc);
    out.reader = handle;
    // The text is compared only when the file is honest, because a faulty file may deliver bytes
    // from other places than the position suggests.
    if (file.faults == nullptr) {
        out.text = file.data;
        out.textSize = file.size;
    }
    file.reader = handle;
    FileInfoRec info;
    // Cleared first, so that the type code and name tested below can only have come from
    // `VwStreamOpen`.
    std::memset(&info, 0, sizeof info);
    FUZZ_CHECK(VwStreamOpen(0, 0, 0, &info, proc) == 0, "VwStreamOpen failed");
    FUZZ_CHECK(info.typeCode == VW_SPRINT_TYPE_CODE && std::strcmp(info.formatName, "Sprint") == 0,
               "VwStreamOpen reported %u \"%.41s\"", unsigned(info.typeCode), info.formatName);
    out.begin_read();
    FUZZ_CHECK(VwStreamSection(handle, proc) == 0, "VwStreamSection failed");
}

Instance::~Instance() {
    VwBlockFile *back = nullptr;
    VwLocalDown(handle, &back, proc);
    FUZZ_CHECK(back == file.block(), "VwLocalDown handed back another file");
    VwFreeProc(proc);
    // Another instance may have taken over the file since; its claim on the buffer must then stay.
    if (file.reader == handle) file.reader = nullptr;
}

// Both ways of reading a chunk end here. The sizes taken at the start mark where this read's
// events and answers begin, so they can be moved into the chunk and cut off the recorder, while
// older entries stay.
ChunkRecord Instance::read_from_here() {
    ChunkRecord chunk;
    const size_t firstEvent = out.events.size();
    const size_t firstAnswer = out.answers.size();
    // Several instances may read the same file: the one reading now owns
    // the buffer that reads go to.
    file.reader = handle;
    out.reader = handle;
    out.begin_read();
    const VwWord result = VwStreamRead(handle, proc);
    FUZZ_CHECK(result == 0, "VwStreamRead answered %lld", static_cast<long long>(result));
    check_handle(handle);
    // The chunk keeps its own calls; the recorder keeps none of them.
    if (out.keep) chunk.events.assign(out.events.begin() + ptrdiff_t(firstEvent), out.events.end());
    chunk.answers.assign(out.answers.begin() + ptrdiff_t(firstAnswer), out.answers.end());
    out.events.resize(firstEvent);
    out.answers.resize(firstAnswer);
    // Taken from the recorder's separate copy, because the event list has just been cut back and
    // holds nothing when `keep` is false.
    const Event last = out.last();
    char text[160];
    chunk.atEnd = last.id == SO_BREAKOUT && last.a[0] == SO_BREAK_EOF;
    // A chunk ends at the end of the file or at a paragraph break the host
    // answered with 1 (taken as a whole word or by its low half).
    FUZZ_CHECK(chunk.atEnd || (last.id == SO_BREAKOUT && last.a[0] == SO_BREAK_PARAGRAPH &&
                               uint32_t(out.lastAnswer) == 1),
               "VwStreamRead returned after %s, answered %lld", event_text(last, text, sizeof text),
               static_cast<long long>(out.lastAnswer));
    chunk.endPos = uint32_t(VwCharTell(handle));
    return chunk;
}

// The state must be fetched before the read, since it describes where the chunk starts and is what
// `reread` later restores. The stored position is compared with the handle's to make sure both
// name the same place.
ChunkRecord Instance::read_chunk() {
    FUZZ_CHECK(VwStreamTell(handle, proc) == 0, "VwStreamTell failed");
    SptSave save;
    VwGetData(&save, proc);
    FUZZ_CHECK(save.chunkPos == uint32_t(VwCharTell(handle)),
               "VwStreamTell stored %u, VwCharTell says %u", unsigned(save.chunkPos),
               unsigned(uint32_t(VwCharTell(handle))));
    ChunkRecord chunk = read_from_here();
    chunk.save = save;
    return chunk;
}

ChunkRecord Instance::reread(const ChunkRecord &first) {
    SptSave save = first.save;
    // The saved state must go in before the seek, which takes its target from it. A local copy is
    // passed so that the caller's record stays unchanged.
    VwSetData(&save, proc);
    const VwWord seek = VwStreamSeek(handle, proc);
    FUZZ_CHECK(seek == 0, "VwStreamSeek to %u answered %lld", unsigned(first.save.chunkPos),
               static_cast<long long>(seek));
    // The recorder only borrows these answers, so the pointer is cleared after the read.
    // `replayOverrun` is left set for the caller to examine.
    out.replay = &first.answers;
    out.replayIndex = 0;
    out.replayOverrun = false;
    ChunkRecord again = read_from_here();
    out.replay = nullptr;
    again.save = first.save;
    return again;
}

bool read_document(Instance &doc, std::vector<ChunkRecord> *chunks, size_t maxChunks,
                   size_t maxEvents) {
    for (size_t n = 0;; ++n) {
        ChunkRecord chunk = doc.read_chunk();
        const bool end = chunk.atEnd;
        if (!end) {
            // Without progress, a document could yield the same chunk forever. The last chunk is
            // exempt because it may be empty.
            FUZZ_CHECK(chunk.endPos > chunk.save.chunkPos,
                       "chunk %zu at %u ended without moving on (at %u)", n,
                       unsigned(chunk.save.chunkPos), unsigned(chunk.endPos));
        }
        // The chunk is emptied by the move, so its end flag was copied beforehand and the progress
        // check comes first.
        if (chunks != nullptr) chunks->push_back(std::move(chunk));
        if (end) return true;
        // The limits are tested after a chunk is stored, so at least one is always read and the
        // last may overshoot `maxEvents`. That limit is compared with the recorder's running
        // total, which includes calls made before this function.
        if (n + 1 >= maxChunks || doc.out.count >= maxEvents) return false;
    }
}

bool same_save(const SptSave &a, const SptSave &b) {
    // Only the stack entries below the depth are state: the others are
    // never read, and those above what was ever pushed are never set.
    const size_t depth = a.attrDepth < 0
                             ? 0
                             : std::min<size_t>(size_t(a.attrDepth), sizeof a.attrStack);
    return a.chunkPos == b.chunkPos && a.rulerPos == b.rulerPos &&
           std::memcmp(a.attrOn, b.attrOn, sizeof a.attrOn) == 0 && a.paraAlign == b.paraAlign &&
           a.attrDepth == b.attrDepth && std::memcmp(a.attrStack, b.attrStack, depth) == 0 &&
           a.alignTabIndex == b.alignTabIndex && a.lineSpacing == b.lineSpacing &&
           a.firstIndent == b.firstIndent;
}

void expect_same_events(const std::vector<Event> &first, const std::vector<Event> &again,
                        const char *what, size_t chunk, uint32_t position) {
    // Only the common length is compared. If one list is just the start of the other, `i` stops at
    // the shorter length and the message shows "(none)" for the list that ran out.
    const size_t n = std::min(first.size(), again.size());
    size_t i = 0;
    while (i < n && first[i] == again[i]) ++i;
    if (i == n && first.size() == again.size()) return;
    // Two separate buffers are needed because both event texts are used in the same call to
    // `fail`.
    char a[160], b[160], where[96];
    const Event none{0, {0, 0, 0, 0}};
    if (chunk == kWholeDocument) std::snprintf(where, sizeof where, "the document");
    else std::snprintf(where, sizeof where, "chunk %zu at %u", chunk, unsigned(position));
    fail("%s %s: call %zu is %s, first reading had %s (%zu calls then, %zu now)", where, what, i,
         event_text(i < again.size() ? again[i] : none, b, sizeof b),
         event_text(i < first.size() ? first[i] : none, a, sizeof a), first.size(), again.size());
}

}  // namespace spt_fuzz
