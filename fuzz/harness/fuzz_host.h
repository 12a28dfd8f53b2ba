// SPDX-License-Identifier: Apache-2.0
// A small self-contained host for the fuzz targets and their regression
// replays: an in-memory file object that can be told to misbehave, a
// recording output table that checks the calling contract on every call,
// and the life of one document on one instance.
//
// Nothing here needs a test framework: a broken property prints what was
// found and aborts, which libFuzzer reports as a crash and a test that
// replays the input reports as a failure.
#ifndef VS_SPT_FUZZ_HOST_H
#define VS_SPT_FUZZ_HOST_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vs_spt.h"

namespace spt_fuzz {

[[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_CHECK(condition, ...)                       \
    do {                                                 \
        if (!(condition)) ::spt_fuzz::fail(__VA_ARGS__); \
    } while (0)

// The input, taken from the front a byte at a time; 0 once it runs out.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    // Up to `count` bytes, fewer when the input runs out.
    Input take(size_t count) {
        if (count > size_) count = size_;
        Input part(data_, count);
        data_ += count;
        size_ -= count;
        return part;
    }
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t *data_;
    size_t size_;
};

// ------------------------------------------------------------------------
// The host file
// ------------------------------------------------------------------------

// How the file misbehaves: one byte of the script per operation the filter
// calls, in call order; once the script runs out every operation is
// honest.  `benign` stays true while every fault so far is one the filter
// must absorb without any change in what it reports (short but honest
// reads, failed tells, garbage in the upper half of a stored word).
struct FaultScript {
    Input script{nullptr, 0};
    bool garbageUpperBits = false;  // counts and positions (64-bit builds)
    bool benign = true;
    uint32_t faults = 0;  // operations that misbehaved
};

// An in-memory VwBlockFile over the fuzz input.  The filter passes back
// the object address it was given, so `ops` must stay first.
struct HostFile {
    VwBlockFile ops;
    const uint8_t *data;
    size_t size;
    uint64_t position = 0;          // the host's own position
    FaultScript *faults = nullptr;  // null: an honest file
    // The handle that wraps this file: a read must fill its buffer, and
    // nothing else.
    const VwCharFile *reader = nullptr;
    uint32_t reads = 0, seeks = 0, tells = 0;

    HostFile(const uint8_t *bytes, size_t count);
    HostFile(const HostFile &) = delete;
    HostFile &operator=(const HostFile &) = delete;
    VwBlockFile *block() { return &ops; }
};

// ------------------------------------------------------------------------
// The recording output table
// ------------------------------------------------------------------------

// One output call, with the routine's own arguments.  A tab stop carries
// its record's four fields.
struct Event {
    int32_t id;
    VwWord a[4];
    bool operator==(const Event &o) const {
        return id == o.id && a[0] == o.a[0] && a[1] == o.a[1] && a[2] == o.a[2] && a[3] == o.a[3];
    }
    bool operator!=(const Event &o) const { return !(*this == o); }
};

// "CharOut(0x41)", "TabStop(1,0,0,720)", ... for messages.
const char *event_text(const Event &event, char *buffer, size_t size);

// The answer a host gives to one SOBreakOut, drawn from a policy byte.
// Half the bytes answer 1; the rest answer values that must not end a
// chunk (0, 2, -1, and 1 with upper bits set where the word is wider).
VwWord break_answer(uint8_t policy);

class Recorder {
public:
    Recorder();

    // The break policy: bytes cycled in order (none: always 1), or, while
    // `replay` is set, the answers of an earlier reading given back in
    // order.  Every answer given is appended to `answers`.
    std::vector<uint8_t> policy;
    const std::vector<VwWord> *replay = nullptr;
    size_t replayIndex = 0;
    bool replayOverrun = false;  // more breaks than the replay holds
    std::vector<VwWord> answers;

    // What is kept: every event, or (false) only the checks are made.
    bool keep = true;
    std::vector<Event> events;
    size_t count = 0;  // output calls so far
    // A save area the host made up itself (not one the filter gave): the
    // attribute codes that reach the host are then the host's own bytes.
    bool forgedSave = false;

    // The handle being read, for the check made at every output call:
    // whenever a host routine runs, the handle must be exact.
    const VwCharFile *reader = nullptr;
    // The document, when the file delivers it faithfully: then each
    // character and special character must be the byte just before the
    // handle's position when it is reported (the tab of an aligned field,
    // reported ahead, stands after its 0x06).
    const uint8_t *text = nullptr;
    size_t textSize = 0;

    // Installs the 13 recording routines, a trap for the 52 numbers the
    // filter never calls, and this recorder's user words.
    void install(SptProc *proc);

    static VwWord arrive(const Event &event, VwWord user1, VwWord user2);

    // Called before each entry point that reads: a paragraph break
    // answered 1 must end the read, and nothing may follow it.
    void begin_read();
    bool stopRequested = false;
    VwWord lastAnswer = 0;  // to the latest SOBreakOut

    // The last event, or an id of 0 when there is none.
    Event last() const;
    Event lastEvent{0, {0, 0, 0, 0}};

private:
    VwWord user2_;
    size_t policyIndex_ = 0;
    int stopsInList_ = -1;  // -1: outside a tab stop list
    VwWord answer();
    void check(const Event &event);
    void check_position(const Event &event);
};

// The handle's fields that every read of a byte depends on: checked at
// every output call and after every entry point.
void check_handle(const VwCharFile *file);

// ------------------------------------------------------------------------
// One document on one instance
// ------------------------------------------------------------------------

struct ChunkRecord {
    SptSave save;                 // VwGetData right after VwStreamTell
    std::vector<Event> events;    // the calls of its VwStreamRead
    std::vector<VwWord> answers;  // the host's answers to its breaks
    bool atEnd = false;           // ended with the end-of-file break
    uint32_t endPos = 0;          // VwCharTell after the read
};

class Instance {
public:
    // VwAllocProc, VwLocalUp, the recorder (unless `installRoutines` is
    // false: every routine is then SODummy), VwStreamOpen, VwStreamSection.
    Instance(HostFile &file, Recorder &recorder, bool installRoutines = true);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    // VwStreamTell, VwGetData, VwStreamRead.
    ChunkRecord read_chunk();
    // VwSetData, VwStreamSeek, VwStreamRead, replaying the chunk's answers.
    ChunkRecord reread(const ChunkRecord &chunk);

    HostFile &file;
    Recorder &out;
    SptProc *proc = nullptr;
    VwCharFile *handle = nullptr;

private:
    ChunkRecord read_from_here();
};

// Reads chunks until the end-of-file break, or until `maxChunks` chunks or
// `maxEvents` output calls (a bound on the work per input).  Returns false
// when a bound cut the reading short.  Checks that every chunk but the
// last moves the position on.
bool read_document(Instance &doc, std::vector<ChunkRecord> *chunks, size_t maxChunks,
                   size_t maxEvents);

// The fields of two save areas, each compared by name (the area has one
// byte of padding that belongs to no field), the attribute stack only
// below its depth.
bool same_save(const SptSave &a, const SptSave &b);

// Reports the first difference between two event lists, with `what` in
// the message, and aborts; returns when they are equal.  `chunk` may be
// kWholeDocument for lists that hold a whole reading.
constexpr size_t kWholeDocument = ~size_t(0);
void expect_same_events(const std::vector<Event> &first, const std::vector<Event> &again,
                        const char *what, size_t chunk, uint32_t position);

}  // namespace spt_fuzz

#endif
