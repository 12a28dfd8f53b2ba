// SPDX-License-Identifier: Apache-2.0
// The test host: everything a test needs to drive the filter as a viewing
// host does, with nothing of the host's own hidden from the test.
//
//   MemoryFile  an in-memory VwBlockFile.  Logs every operation the filter
//               calls on it and can be told to misbehave: short reads, a
//               failing read, seek or tell, a host position that starts
//               elsewhere, and an open operation that accepts or refuses.
//   Recorder    a recording output table.  Installs a routine for each of
//               the 13 routine numbers the filter calls, logs every call
//               and checks on every call that User1 and User2 arrived whole.
//   Document    the usual life of one document: allocate, wrap the file,
//               install the recorder, open, section, then chunk by chunk
//               with the position and save area of each chunk, re-reading
//               any chunk from its save area, and teardown.
//
// Every logged call has a one-line text form ("CharOut(0x41)",
// "read(2048)=0 count=100"), so expected calls can be written as tables of
// strings and a failing comparison reads like a trace.
#ifndef VS_SPT_TESTS_TEST_HOST_H
#define VS_SPT_TESTS_TEST_HOST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vs_spt.h"

namespace spt_test {

using Bytes = std::vector<uint8_t>;

// The bytes of a string, e.g. bytes("ab\rcd") (embedded NULs need the
// string_view length form: bytes({"a\0b", 3})).
Bytes bytes(std::string_view text);

// `count` bytes that differ from their neighbours and repeat only every
// 251 bytes, so a byte taken from the wrong position shows.
Bytes pattern_bytes(size_t count);

// The get-character rule, as a host that holds a VwCharFile may apply it
// with the public fields: 0 to 255, or -1 at the end of the data.
int take(VwCharFile *file);

// A value that fills the whole word: on 64-bit builds the upper half is
// set, so a value cut to 32 bits anywhere on its way shows.
VwWord full_word(uint32_t low);

// A word whose low 32 bits are `low` and whose upper bits (64-bit builds
// only) are garbage: for arguments the filter must narrow itself.
VwWord with_garbage(uint32_t low);

// ------------------------------------------------------------------------
// MemoryFile
// ------------------------------------------------------------------------

enum class FileOp { Close, Read, Seek, Tell, Open };

// One operation the filter called, with its arguments as they arrived and
// what the file answered.
struct FileCall {
    FileOp op = FileOp::Close;
    VwWord status = 0;  // what the operation returned
    // read
    const void *destination = nullptr;
    VwWord size = 0;   // bytes asked for, as passed
    VwWord count = 0;  // the word stored through count
    // seek
    VwWord mode = 0;
    VwWord offset = 0;  // as passed; text() shows mode 0 unsigned
    // tell
    VwWord position = 0;  // the word stored through position
    // open
    VwWord kind = 0;
    VwWord flags = 0;
    std::string name;               // kind 1: the name; kind 9: spec name
    bool nameTerminated = true;     // kind 9: a NUL within the 256 bytes
    VwBlockFile *parent = nullptr;  // kind 9: spec parent

    // "close()=0", "read(2048)=0 count=100", "seek(0,100)=0",
    // "seek(2,-10)=0", "tell()=0 pos=5", "open(1,\"a/b\",1)=1",
    // "open(9,\"b\",1)=0".  Counts and positions show their low 32 bits.
    std::string text() const;
};

// An in-memory file.  The VwBlockFile is its first member, so the object
// pointer the filter passes back is the MemoryFile itself.  Not copyable
// or movable: the filter holds its address.
class MemoryFile {
public:
    VwBlockFile ops;  // must stay first

    explicit MemoryFile(Bytes contents = {});
    ~MemoryFile();
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    VwBlockFile *block() { return &ops; }
    static MemoryFile *of(VwBlockFile *object);

    Bytes contents;
    uint64_t position = 0;  // the host's own position; set to start elsewhere

    // --- Faults -------------------------------------------------------
    // Bytes delivered per read: at most readSizes[i] on the i-th read,
    // cycling through the list (a 0 delivers nothing: an end of the file
    // for that read).  Empty: as many as asked and available.
    std::vector<size_t> readSizes;
    // Reads that fail: the read with this 1-based number, or every read.
    // A failing read still delivers, moves and stores its count, unless
    // storeCountOnFailure is false (then count is left untouched and the
    // position does not move).
    int failReadNumber = 0;
    bool failReads = false;
    bool storeCountOnFailure = true;
    // When set, every successful read stores this count instead of the
    // number delivered (a host that reports nonsense).
    std::optional<VwWord> reportedCount;
    bool failSeeks = false;  // seek answers failure and does not move
    bool failTells = false;  // tell answers failure (storing a wrong position)
    bool failClose = false;  // close answers failure (it still closes)
    // Store counts and positions with garbage in the upper half of the
    // word (64-bit builds): the filter must take the low 32 bits.
    bool garbageInUpperBits = false;
    VwWord failStatus = 1;  // the status a failing operation answers

    // --- Open ---------------------------------------------------------
    // open carries no object pointer for kind 1, so calls of open go to
    // the MemoryFile that last called serve_opens (and stay in its log,
    // whichever file's entry the filter used).  The policy answers the
    // contents of the file to hand out, or nullopt to refuse; a refusal
    // stores a poisoned address at handle so that using it shows.
    using OpenPolicy = std::function<std::optional<Bytes>(VwWord kind, const std::string &name)>;
    void serve_opens(OpenPolicy policy);
    std::vector<std::unique_ptr<MemoryFile>> children;  // files handed out

    // --- Log ----------------------------------------------------------
    std::vector<FileCall> calls;
    std::vector<std::string> call_texts() const;
    size_t count(FileOp op) const;
    void clear_calls() { calls.clear(); }
    int reads = 0;  // read calls so far (for failReadNumber)
    bool closed = false;

private:
    OpenPolicy openPolicy_;
    size_t readIndex_ = 0;
    static VwWord op_close(VwBlockFile *object);
    static VwWord op_read(VwBlockFile *object, void *destination, VwWord size, VwWord *count);
    static VwWord op_seek(VwBlockFile *object, VwWord mode, VwWord offset);
    static VwWord op_tell(VwBlockFile *object, VwWord *position);
    static VwWord op_open(VwBlockFile **handle, VwWord kind, void *spec, VwWord flags);
    VwWord store_word(uint32_t value) const;
};

// ------------------------------------------------------------------------
// Recorder
// ------------------------------------------------------------------------

// One output call: the routine number and its own arguments (User1 and
// User2 are checked on arrival and not kept).  For SOTabStopAdd, args is
// empty and stop holds a copy of the record.
struct Call {
    int id = 0;
    std::vector<VwWord> args;
    TabStopRec stop{};

    bool operator==(const Call &other) const;
    // "CharOut(0x41)", "CharOutEx(0x41,6)", "SpecialCharOut(1,1)",
    // "CharAttrSet(2,1)", "ParaAlignSet(1)", "ParaIndentsSet(0,0,0)",
    // "TabStopsBegin()", "TabStop(type=1,char=0,fill=0,pos=720)",
    // "TabStopsEnd()", "ParaMarginsSet(0,9360)", "BreakOut(1,0)",
    // "SectionTypeSet(0)", "ParaSpacingSet(3,240,0,0)".  Characters of
    // CharOut and CharOutEx in hex, everything else signed decimal.
    std::string text() const;
};

std::vector<std::string> texts(const std::vector<Call> &calls);
// The characters of the CharOut calls, as a string.
std::string chars(const std::vector<Call> &calls);
// The calls with one of the given routine numbers, or without them.
std::vector<Call> only(const std::vector<Call> &calls, std::initializer_list<int> ids);
std::vector<Call> without(const std::vector<Call> &calls, std::initializer_list<int> ids);

// The 13 routine numbers the filter calls.
extern const int kCalledRoutines[13];

class Recorder {
public:
    // How SOBreakOut answers: given the break type and the number of
    // breaks answered before this one.
    using BreakPolicy = std::function<VwWord(VwWord type, size_t index)>;
    // The default: answer what SODummy would (the break type), so every
    // paragraph ends a chunk and an end-of-file break is answered 2.
    static VwWord answer_like_dummy(VwWord type, size_t) { return type; }
    static VwWord never_stop(VwWord, size_t) { return 0; }

    Recorder();
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // VwSetSoRtn for each of the 13 numbers (or the given ones), then
    // VwSetUser with this recorder's words.
    void install(SptProc *proc);
    void install(SptProc *proc, std::initializer_list<int> ids);
    // Changes the words this recorder expects and sets them on proc.
    void set_user(VwWord user1, VwWord user2, SptProc *proc);
    VwWord user1() const { return user1_; }
    VwWord user2() const { return user2_; }

    // The recording routine for routine number id (null for the numbers
    // the filter never calls).
    static VwRoutine routine(int id);

    BreakPolicy breakPolicy = answer_like_dummy;
    // Called after each call is logged, before the routine returns; a
    // test may call back into the filter from here.
    std::function<void(const Call &)> hook;
    // What every routine other than SOBreakOut answers: 1, the value most
    // likely to be misread, since the filter must ignore it.
    VwWord otherAnswer = 1;

    std::vector<Call> calls;
    size_t breaks = 0;  // SOBreakOut calls answered so far
    std::vector<std::string> texts() const { return spt_test::texts(calls); }

    // Entry point of every recording routine.
    static VwWord arrive(int id, std::vector<VwWord> args, const TabStopRec *stop, VwWord user1,
                         VwWord user2);

private:
    VwWord user1_;
    VwWord user2_;
};

// ------------------------------------------------------------------------
// Document
// ------------------------------------------------------------------------

// One chunk as the host saw it.
struct Chunk {
    SptSave save{};           // VwGetData right after VwStreamTell
    std::vector<Call> calls;  // the calls of this VwStreamRead
    VwWord result = 0;        // VwStreamRead's answer
    VwWord seekResult = 0;    // re-reads: VwStreamSeek's answer
    uint32_t pos() const { return save.chunkPos; }
    std::vector<std::string> texts() const { return spt_test::texts(calls); }
};

class Document {
public:
    // installRoutines false: a host with no output routines (everything
    // answers through SODummy).
    explicit Document(Bytes contents, bool installRoutines = true);
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    MemoryFile file;
    Recorder out;
    SptProc *proc = nullptr;
    VwCharFile *handle = nullptr;
    FileInfoRec info{};
    std::vector<Call> openCalls;  // made by VwStreamOpen and VwStreamSection

    // VwAllocProc, VwLocalUp, the recorder, VwStreamOpen, VwStreamSection.
    // Configure file faults and out.breakPolicy before.
    void open();
    // VwStreamTell, VwGetData, VwStreamRead.
    Chunk read_chunk();
    // Chunks until one ends with SOBreakOut(2, 0) (without routines: until
    // the position passes the end of the file); at most maxChunks.
    std::vector<Chunk> read_all(size_t maxChunks = 100000);
    // VwSetData with the chunk's save area, VwStreamSeek, VwStreamRead.
    Chunk reread(const Chunk &chunk);
    // VwLocalDown (checking that it hands back this file) and VwFreeProc.
    void close();

private:
    bool installRoutines_;
};

// Re-reads every chunk from its save area, last first, and expects the
// same calls as the first reading.
void expect_rereads_match(Document &doc, const std::vector<Chunk> &chunks);

}  // namespace spt_test

#endif
