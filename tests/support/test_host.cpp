// SPDX-License-Identifier: Apache-2.0
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace spt_test {

namespace {

// Picks, at compile time, between words with a separate upper half and plain 32-bit words;
// full_word and with_garbage branch on it.
constexpr bool kWideWord = sizeof(VwWord) == 8;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 511 characters is cut, because vsnprintf keeps the terminator inside the
// buffer. The attribute on the declaration lets the compiler check arguments against the format
// string.
std::string format(const char *fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// Iterates as unsigned char so that bytes from 0x80 up compare as large values, not negative ones,
// and land in the hex branch. The three bytes a, quote, newline come out as "a\"\x0a", outer
// quotes included.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += format("\\x%02x", c);
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Widening to long long lets one %lld serve both word widths.
long long sw(VwWord value) { return static_cast<long long>(value); }

}  // namespace

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes pattern_bytes(size_t count) {
    Bytes out(count);
    // Since 7 and 251 share no factor, a run of 251 bytes holds 251 different values, and i / 251
    // shifts the next run by one: byte 0 is 0, byte 1 is 7, byte 251 is 1. Data read from a wrong
    // offset therefore shows up, until the pattern repeats after 251 * 251 = 63001 bytes.
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t((i * 7 + i / 251) % 251);
    return out;
}

int take(VwCharFile *file) {
    // The count drops before the test: with remaining at 1 it becomes 0 and the last buffered byte
    // is returned; with remaining at 0 it becomes -1 and vxfilbuf takes over.
    if (--file->remaining >= 0) return *file->readPtr++;
    return int(vxfilbuf(file));
}

// Fills the upper half of a 64-bit word with a fixed marker, so full_word(1) is 0x5A17C0DE00000001
// and a path that keeps just 32 bits changes the value. The marker's top bit is clear, which the
// Recorder constructor relies on when it complements a word.
VwWord full_word(uint32_t low) {
    if constexpr (kWideWord) {
        return VwWord(uint64_t(0x5A17C0DEu) << 32 | low);
    }
    return VwWord(low);
}

VwWord with_garbage(uint32_t low) {
    if constexpr (kWideWord) {
        // The cast to 64 bits must come before the shift, as shifting a 32-bit value by 32 is
        // undefined. The low half stays correct, so a reader that uses the low 32 bits gets the
        // right number and one that uses the whole word does not.
        return VwWord(uint64_t(0xDEADBEEFu) << 32 | low);
    }
    return VwWord(low);
}

// ------------------------------------------------------------------------
// MemoryFile
// ------------------------------------------------------------------------

namespace {
// The file that answers calls of open (see serve_opens).
MemoryFile *g_opener = nullptr;
// Stored at handle by a refused open.
VwBlockFile *const kPoisonHandle = reinterpret_cast<VwBlockFile *>(uintptr_t(0x0BAD0BAD));
}  // namespace

std::string FileCall::text() const {
    switch (op) {
    case FileOp::Close: return format("close()=%lld", sw(status));
    case FileOp::Read:
        // The count is cut to its low 32 bits, so the text is the same whether or not
        // garbageInUpperBits is set.
        return format("read(%lld)=%lld count=%" PRIu32, sw(size), sw(status), uint32_t(count));
    case FileOp::Seek:
        // Offsets print the way op_seek interprets them: low bits 0xFFFFFFFF appear as 4294967295
        // in mode 0 but as -1 in the other modes.
        if (mode == 0) return format("seek(0,%" PRIu32 ")=%lld", uint32_t(offset), sw(status));
        return format("seek(%lld,%" PRId32 ")=%lld", sw(mode), int32_t(offset), sw(status));
    case FileOp::Tell: return format("tell()=%lld pos=%" PRIu32, sw(status), uint32_t(position));
    case FileOp::Open:
        return format("open(%lld,%s,%lld)=%lld", sw(kind), quoted(name).c_str(), sw(flags),
                      sw(status));
    }
    return "?";
}

// The value-initialised ops table leaves entries that are not assigned below at null. The
// callbacks take no MemoryFile pointer; apart from op_open, they recover it from the object
// address through of().
MemoryFile::MemoryFile(Bytes initial) : ops{}, contents(std::move(initial)) {
    ops.close = &op_close;
    ops.read = &op_read;
    ops.seek = &op_seek;
    ops.tell = &op_tell;
    ops.open = &op_open;
    // The filter hands back &ops as the object: it must be this object.
    if (static_cast<void *>(&ops) != static_cast<void *>(this)) std::abort();
}

MemoryFile::~MemoryFile() {
    // Without this reset a later open would go through a dangling pointer; with it, op_open
    // reports a test failure.
    if (g_opener == this) g_opener = nullptr;
}

// The cast holds because ops sits at the very start of the object, which the constructor checks.
MemoryFile *MemoryFile::of(VwBlockFile *object) { return reinterpret_cast<MemoryFile *>(object); }

// An open arrives without an object to tell which file should answer, hence the global. One file
// serves at a time, and the latest caller replaces the previous one.
void MemoryFile::serve_opens(OpenPolicy policy) {
    openPolicy_ = std::move(policy);
    g_opener = this;
}

std::vector<std::string> MemoryFile::call_texts() const {
    std::vector<std::string> out;
    for (const FileCall &call : calls) out.push_back(call.text());
    return out;
}

size_t MemoryFile::count(FileOp op) const {
    return size_t(
        std::count_if(calls.begin(), calls.end(), [op](const FileCall &c) { return c.op == op; }));
}

VwWord MemoryFile::store_word(uint32_t value) const {
    return garbageInUpperBits ? with_garbage(value) : VwWord(value);
}

VwWord MemoryFile::op_close(VwBlockFile *object) {
    MemoryFile *self = of(object);
    FileCall call;
    call.op = FileOp::Close;
    // A failing close still marks the file closed, so a retry is reported as a second close. The
    // call is recorded in either case.
    call.status = self->failClose ? self->failStatus : 0;
    if (self->closed) ADD_FAILURE() << "close called on a closed file";
    self->closed = true;
    self->calls.push_back(call);
    return call.status;
}

VwWord MemoryFile::op_read(VwBlockFile *object, void *destination, VwWord size, VwWord *count) {
    MemoryFile *self = of(object);
    if (self->closed) ADD_FAILURE() << "read on a closed file";
    ++self->reads;
    // reads was just incremented, so failReadNumber counts from 1: a value of 1 fails the first
    // read.
    bool fails = self->failReads || self->reads == self->failReadNumber;

    // The host honours the low 32 bits of the size it is asked for.
    uint64_t want = uint32_t(size);
    if (!self->readSizes.empty()) {
        // The limits are used in rotation: with {3, 5}, three reads of 8 bytes are capped at 3, 5
        // and 3. A failing read uses up its turn as well.
        want = std::min<uint64_t>(want, self->readSizes[self->readIndex_]);
        self->readIndex_ = (self->readIndex_ + 1) % self->readSizes.size();
    }
    // op_seek accepts positions beyond the end, where the unsigned subtraction would wrap to a
    // huge count; such a read delivers 0 bytes instead.
    uint64_t available = self->position < self->contents.size()
                             ? self->contents.size() - self->position
                             : 0;
    uint64_t delivered = std::min(want, available);

    FileCall call;
    call.op = FileOp::Read;
    call.destination = destination;
    call.size = size;
    call.status = fails ? self->failStatus : 0;
    // An ordinary failure leaves the destination, the position and *count untouched. With
    // storeCountOnFailure the bytes are copied, the position moves and the count is stored, yet
    // the status still says failure.
    if (!fails || self->storeCountOnFailure) {
        // With nothing to deliver, position may be at or past the end, where indexing contents is
        // not allowed.
        if (delivered) std::memcpy(destination, &self->contents[self->position], delivered);
        self->position += delivered;
        // reportedCount changes just the number told to the caller; the copy and the position
        // still follow delivered, so the two can disagree on purpose.
        VwWord stored = self->reportedCount && !fails ? *self->reportedCount
                                                      : self->store_word(uint32_t(delivered));
        *count = stored;
        call.count = stored;
    }
    self->calls.push_back(call);
    return call.status;
}

VwWord MemoryFile::op_seek(VwBlockFile *object, VwWord mode, VwWord offset) {
    MemoryFile *self = of(object);
    if (self->closed) ADD_FAILURE() << "seek on a closed file";
    FileCall call;
    call.op = FileOp::Seek;
    call.mode = mode;
    call.offset = offset;
    // An unknown mode leaves -1 here, which the range check below refuses like a negative target.
    int64_t target = -1;
    switch (mode) {
    // Mode 0 reads the low 32 bits as unsigned, so it can reach the whole 32-bit range. The
    // relative modes read them as signed: in a 10-byte file, mode 2 with offset -4 gives 6.
    case 0: target = int64_t(uint32_t(offset)); break;
    case 1: target = int64_t(self->position) + int32_t(offset); break;
    case 2: target = int64_t(self->contents.size()) + int32_t(offset); break;
    default: break;  // an unknown mode is refused
    }
    // A refused seek leaves the position where it was. The end of the contents is not a limit:
    // seeking past it succeeds, and the next read finds nothing.
    if (self->failSeeks || target < 0 || target > int64_t(UINT32_MAX)) {
        call.status = self->failStatus;
    } else {
        self->position = uint64_t(target);
    }
    self->calls.push_back(call);
    return call.status;
}

VwWord MemoryFile::op_tell(VwBlockFile *object, VwWord *position) {
    MemoryFile *self = of(object);
    if (self->closed) ADD_FAILURE() << "tell on a closed file";
    FileCall call;
    call.op = FileOp::Tell;
    if (self->failTells) {
        // A failing host may leave anything behind: a wrong position.
        call.status = self->failStatus;
        // At position 100 a failing tell stores 12445, so a caller that ignores the status carries
        // on from a visibly wrong place.
        call.position = self->store_word(uint32_t(self->position + 12345));
    } else {
        call.position = self->store_word(uint32_t(self->position));
    }
    *position = call.position;
    self->calls.push_back(call);
    return call.status;
}

VwWord MemoryFile::op_open(VwBlockFile **handle, VwWord kind, void *spec, VwWord flags) {
    MemoryFile *self = g_opener;
    if (!self) {
        ADD_FAILURE() << "open called, but no MemoryFile serves opens";
        // With no server there is no failStatus to use and no call list to record in, so a plain
        // nonzero status is returned and the handle is left unwritten.
        return 1;
    }
    FileCall call;
    call.op = FileOp::Open;
    call.kind = kind;
    call.flags = flags;
    // The type of spec depends on kind: a relative open passes a VwRelativeSpec, other kinds a
    // terminated string.
    if (kind == VW_OPEN_RELATIVE) {
        const auto *relative = static_cast<const VwRelativeSpec *>(spec);
        call.parent = relative->parent;
        // The scan is bounded because a name may fill the whole array without a terminator;
        // nameTerminated keeps that fact for the test to check.
        size_t length = strnlen(relative->name, sizeof relative->name);
        call.nameTerminated = length < sizeof relative->name;
        call.name.assign(relative->name, length);
    } else {
        call.name = static_cast<const char *>(spec);
    }
    std::optional<Bytes> contents;
    // Without a policy contents stays empty and the open is refused. An engaged but empty Bytes is
    // different: it opens a file of zero length.
    if (self->openPolicy_) contents = self->openPolicy_(kind, call.name);
    if (contents) {
        // The parent owns the new file, so the handle stays valid while the parent lives. Holding
        // it by unique_ptr keeps its address fixed when children grows.
        self->children.push_back(std::make_unique<MemoryFile>(std::move(*contents)));
        *handle = self->children.back()->block();
        call.status = 0;
    } else {
        *handle = kPoisonHandle;
        call.status = self->failStatus;
    }
    self->calls.push_back(call);
    return call.status;
}

// ------------------------------------------------------------------------
// Recorder
// ------------------------------------------------------------------------

const int kCalledRoutines[13] = {
    SO_CHAROUT,        SO_CHAROUTEX,      SO_SPECIALCHAROUT, SO_CHARATTRSET, SO_PARAALIGNSET,
    SO_PARAINDENTSSET, SO_TABSTOPSBEGIN,  SO_TABSTOPSEND,    SO_TABSTOPADD,  SO_PARAMARGINSSET,
    SO_BREAKOUT,       SO_SECTIONTYPESET, SO_PARASPACINGSET,
};

namespace {

struct RoutineInfo {
    int id;
    const char *name;
    size_t args;  // own arguments, before User1 and User2
};

constexpr RoutineInfo kRoutines[] = {
    {SO_CHAROUT, "CharOut", 1},
    {SO_CHAROUTEX, "CharOutEx", 2},
    {SO_SPECIALCHAROUT, "SpecialCharOut", 2},
    {SO_CHARATTRSET, "CharAttrSet", 2},
    {SO_PARAALIGNSET, "ParaAlignSet", 1},
    {SO_PARAINDENTSSET, "ParaIndentsSet", 3},
    {SO_TABSTOPSBEGIN, "TabStopsBegin", 0},
    {SO_TABSTOPSEND, "TabStopsEnd", 0},
    {SO_TABSTOPADD, "TabStop", 1},
    {SO_PARAMARGINSSET, "ParaMarginsSet", 2},
    {SO_BREAKOUT, "BreakOut", 2},
    {SO_SECTIONTYPESET, "SectionTypeSet", 1},
    {SO_PARASPACINGSET, "ParaSpacingSet", 4},
};

// Returns null for a number outside the table; Call::text then prints a generic name with the
// number.
const RoutineInfo *info_of(int id) {
    for (const RoutineInfo &info : kRoutines)
        if (info.id == id) return &info;
    return nullptr;
}

// One recording routine per number, with exactly the arguments the filter
// passes to that number, then User1 and User2.
template <int Id, class Seq>
struct Thunk;
// Unpacks the indices into that many VwWord parameters. For two own arguments, call takes (VwWord,
// VwWord, user1, user2). The routine number is a template argument because the call itself does
// not carry it.
template <int Id, size_t... I>
struct Thunk<Id, std::index_sequence<I...>> {
    static VwWord call(decltype((void)I, VwWord())... own, VwWord user1, VwWord user2) {
        return Recorder::arrive(Id, std::vector<VwWord>{own...}, nullptr, user1, user2);
    }
};
// N has to equal the number of arguments the filter passes for Id. With a wrong N, user1 would be
// taken from the wrong place and arrive could not find its recorder.
template <int Id, size_t N>
VwRoutine thunk() {
    return reinterpret_cast<VwRoutine>(&Thunk<Id, std::make_index_sequence<N>>::call);
}

// This routine receives a pointer to a record instead of words, so the generic thunk does not fit.
// arrive copies the record during the call, and the pointer is not kept.
VwWord tab_stop_add(const TabStopRec *stop, VwWord user1, VwWord user2) {
    return Recorder::arrive(SO_TABSTOPADD, {}, stop, user1, user2);
}

// The live recorders, found by the User1 that arrives with a call.
std::mutex g_registryLock;
// Order matters: arrive searches from the back, so the recorder added last wins when two share a
// User1.
std::vector<Recorder *> g_recorders;
uint32_t g_serial = 0;

}  // namespace

bool Call::operator==(const Call &other) const {
    // The tab stop is compared member by member, so padding bytes in the record cannot make equal
    // calls differ.
    return id == other.id && args == other.args && stop.type == other.stop.type &&
           stop.character == other.stop.character && stop.fill == other.stop.fill &&
           stop.position == other.stop.position;
}

std::string Call::text() const {
    const RoutineInfo *info = info_of(id);
    if (id == SO_TABSTOPADD) {
        return format("TabStop(type=%d,char=%d,fill=%d,pos=%" PRId32 ")", stop.type, stop.character,
                      stop.fill, stop.position);
    }
    std::string out = info ? info->name : format("Routine%d", id);
    out += '(';
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ',';
        // Just the first argument of the two character routines prints in hex: CharOut with 65
        // gives CharOut(0x41), while the second argument of CharOutEx stays decimal.
        bool character = i == 0 && (id == SO_CHAROUT || id == SO_CHAROUTEX);
        out += character ? format("0x%02llx", sw(args[i])) : format("%lld", sw(args[i]));
    }
    return out + ')';
}

std::vector<std::string> texts(const std::vector<Call> &calls) {
    std::vector<std::string> out;
    for (const Call &call : calls) out.push_back(call.text());
    return out;
}

// Collects the text from CharOut alone; characters sent through CharOutEx or SpecialCharOut are
// left out.
std::string chars(const std::vector<Call> &calls) {
    std::string out;
    for (const Call &call : calls)
        if (call.id == SO_CHAROUT) out += char(call.args[0]);
    return out;
}

// Keeps the original order, as without does; given the same ids, the two split a list into
// complementary parts.
std::vector<Call> only(const std::vector<Call> &calls, std::initializer_list<int> ids) {
    std::vector<Call> out;
    for (const Call &call : calls)
        if (std::find(ids.begin(), ids.end(), call.id) != ids.end()) out.push_back(call);
    return out;
}

std::vector<Call> without(const std::vector<Call> &calls, std::initializer_list<int> ids) {
    std::vector<Call> out;
    for (const Call &call : calls)
        if (std::find(ids.begin(), ids.end(), call.id) == ids.end()) out.push_back(call);
    return out;
}

// The number must be a compile-time constant to select a thunk, hence a switch and not a loop over
// kRoutines. An unknown number yields null.
VwRoutine Recorder::routine(int id) {
    switch (id) {
    case SO_CHAROUT: return thunk<SO_CHAROUT, 1>();
    case SO_CHAROUTEX: return thunk<SO_CHAROUTEX, 2>();
    case SO_SPECIALCHAROUT: return thunk<SO_SPECIALCHAROUT, 2>();
    case SO_CHARATTRSET: return thunk<SO_CHARATTRSET, 2>();
    case SO_PARAALIGNSET: return thunk<SO_PARAALIGNSET, 1>();
    case SO_PARAINDENTSSET: return thunk<SO_PARAINDENTSSET, 3>();
    case SO_TABSTOPSBEGIN: return thunk<SO_TABSTOPSBEGIN, 0>();
    case SO_TABSTOPSEND: return thunk<SO_TABSTOPSEND, 0>();
    case SO_TABSTOPADD: return reinterpret_cast<VwRoutine>(&tab_stop_add);
    case SO_PARAMARGINSSET: return thunk<SO_PARAMARGINSSET, 2>();
    case SO_BREAKOUT: return thunk<SO_BREAKOUT, 2>();
    case SO_SECTIONTYPESET: return thunk<SO_SECTIONTYPESET, 1>();
    case SO_PARASPACINGSET: return thunk<SO_PARASPACINGSET, 4>();
    default: return nullptr;
    }
}

Recorder::Recorder() {
    std::lock_guard<std::mutex> lock(g_registryLock);
    // The serial goes into the middle bytes, so the first recorder gets the low half 0x11000111
    // and the second 0x11000211. The keys stay distinct up to serial 65535.
    uint32_t serial = ++g_serial;
    // Words that need the full width: high half set on 64-bit, and User2
    // negative, so truncation or a lost sign shows.
    user1_ = full_word(0x11000011u | serial << 8);
    // The complement sets the top bit, which is clear in full_word's result for these values, on
    // both word widths.
    user2_ = ~full_word(0x22000022u | serial << 8);
    g_recorders.push_back(this);
}

Recorder::~Recorder() {
    std::lock_guard<std::mutex> lock(g_registryLock);
    // Once removed, a late call carrying this recorder's User1 no longer reaches the dead object.
    g_recorders.erase(std::remove(g_recorders.begin(), g_recorders.end(), this), g_recorders.end());
}

void Recorder::install(SptProc *proc) {
    for (int id : kCalledRoutines) VwSetSoRtn(id, routine(id), proc);
    // arrive finds the recorder by these two words, so routines installed without them would have
    // their calls reported as strays.
    VwSetUser(user1_, user2_, proc);
}

void Recorder::install(SptProc *proc, std::initializer_list<int> ids) {
    for (int id : ids) VwSetSoRtn(id, routine(id), proc);
    VwSetUser(user1_, user2_, proc);
}

void Recorder::set_user(VwWord user1, VwWord user2, SptProc *proc) {
    {
        // The new key and the move to the back happen under one lock, so a lookup by User1 cannot
        // see one without the other.
        std::lock_guard<std::mutex> lock(g_registryLock);
        user1_ = user1;
        user2_ = user2;
        // The most recently keyed recorder wins a shared User1.
        g_recorders.erase(std::remove(g_recorders.begin(), g_recorders.end(), this),
                          g_recorders.end());
        g_recorders.push_back(this);
    }
    VwSetUser(user1, user2, proc);
}

// The common end of the recording routines: finds the recorder by User1, checks User2, stores the
// call and returns the answer to the filter. An unknown User1 fails the test and answers 0; a
// wrong User2 fails it too, but the call is still recorded.
VwWord Recorder::arrive(int id, std::vector<VwWord> args, const TabStopRec *stop, VwWord user1,
                        VwWord user2) {
    Recorder *self = nullptr;
    {
        // The lock covers the lookup alone. The hook below may then create or rekey a recorder,
        // which takes this same non-recursive mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(g_registryLock);
        for (auto it = g_recorders.rbegin(); it != g_recorders.rend(); ++it)
            if ((*it)->user1_ == user1) {
                self = *it;
                break;
            }
    }
    Call call;
    call.id = id;
    call.args = std::move(args);
    if (stop) call.stop = *stop;
    if (!self) {
        ADD_FAILURE() << call.text() << " arrived with User1 0x" << std::hex << uintptr_t(user1)
                      << ", which no recorder gave";
        return 0;
    }
    if (user2 != self->user2_) {
        ADD_FAILURE() << call.text() << " arrived with User2 0x" << std::hex << uintptr_t(user2)
                      << ", expected 0x" << uintptr_t(self->user2_);
    }
    VwWord answer = self->otherAnswer;
    // The policy gets the kind of break and its index counted from 0, so a test can answer, say,
    // the third break (index 2) differently.
    if (id == SO_BREAKOUT) answer = self->breakPolicy(call.args[0], self->breaks++);
    self->calls.push_back(call);
    // The hook sees its call already in the list. The answer was settled before, so a change to
    // otherAnswer made here affects later calls, not this one.
    if (self->hook) self->hook(self->calls.back());
    return answer;
}

// ------------------------------------------------------------------------
// Document
// ------------------------------------------------------------------------

Document::Document(Bytes contents, bool installRoutines) :
    file(std::move(contents)), installRoutines_(installRoutines) {}

// close clears handle and proc, so running it again after an explicit close does nothing.
Document::~Document() { close(); }

// Routines go in before the stream is opened, so calls made during opening are caught in
// openCalls. A failed ASSERT returns from here at once with the document partly set up, which
// close copes with by testing handle and proc separately.
void Document::open() {
    proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    VwLocalUp(file.block(), &handle, proc);
    ASSERT_NE(handle, nullptr);
    if (installRoutines_) out.install(proc);
    std::memset(&info, 0, sizeof info);
    size_t before = out.calls.size();
    EXPECT_EQ(VwStreamOpen(0, 0, 0, &info, proc), 0);
    EXPECT_EQ(VwStreamSection(handle, proc), 0);
    openCalls.assign(out.calls.begin() + ptrdiff_t(before), out.calls.end());
}

Chunk Document::read_chunk() {
    Chunk chunk;
    // The position is taken and saved before the read, so chunk.save describes the start of the
    // chunk and reread can return to it.
    EXPECT_EQ(VwStreamTell(handle, proc), 0);
    VwGetData(&chunk.save, proc);
    // out.calls keeps growing for the whole document; the size noted here marks where this chunk's
    // own calls begin.
    size_t before = out.calls.size();
    chunk.result = VwStreamRead(handle, proc);
    chunk.calls.assign(out.calls.begin() + ptrdiff_t(before), out.calls.end());
    return chunk;
}

std::vector<Chunk> Document::read_all(size_t maxChunks) {
    std::vector<Chunk> chunks;
    while (chunks.size() < maxChunks) {
        chunks.push_back(read_chunk());
        // With routines installed, the end is a chunk whose last call is an EOF break. Without
        // them there are no calls to look at, so the character position must exceed the file size;
        // a position equal to the size still leads to another read.
        if (installRoutines_) {
            const std::vector<Call> &calls = chunks.back().calls;
            if (!calls.empty() && calls.back().id == SO_BREAKOUT &&
                calls.back().args[0] == SO_BREAK_EOF)
                return chunks;
        } else if (uint32_t(VwCharTell(handle)) > file.contents.size()) {
            return chunks;
        }
    }
    // maxChunks keeps a document that does not end from looping forever; the chunks read so far
    // are still returned.
    ADD_FAILURE() << "the document did not end within " << maxChunks << " chunks";
    return chunks;
}

Chunk Document::reread(const Chunk &chunk) {
    Chunk again;
    // Works on a copy, so the const chunk keeps its saved state and can be read again later.
    again.save = chunk.save;
    VwSetData(&again.save, proc);
    // The seek result is stored, not checked, and the read follows regardless;
    // expect_rereads_match does the checking.
    again.seekResult = VwStreamSeek(handle, proc);
    size_t before = out.calls.size();
    again.result = VwStreamRead(handle, proc);
    again.calls.assign(out.calls.begin() + ptrdiff_t(before), out.calls.end());
    return again;
}

void Document::close() {
    if (handle) {
        VwBlockFile *back = nullptr;
        // Has to come before VwFreeProc, as it still uses proc.
        VwLocalDown(handle, &back, proc);
        EXPECT_EQ(back, file.block()) << "VwLocalDown handed back another file";
        handle = nullptr;
    }
    if (proc) {
        VwFreeProc(proc);
        proc = nullptr;
    }
}

void expect_rereads_match(Document &doc, const std::vector<Chunk> &chunks) {
    // Goes from last to first: after chunk k the stream stands beyond it, so chunk k - 1 can be
    // reached just by a real seek backwards. Three chunks are visited as 2, 1, 0, and an empty
    // list skips the loop.
    for (size_t k = chunks.size(); k-- > 0;) {
        Chunk again = doc.reread(chunks[k]);
        EXPECT_EQ(again.seekResult, 0) << "chunk " << k;
        EXPECT_EQ(again.texts(), chunks[k].texts()) << "chunk " << k << " read again";
    }
}

}  // namespace spt_test
