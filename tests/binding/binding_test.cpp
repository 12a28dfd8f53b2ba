// SPDX-License-Identifier: Apache-2.0
// binding_test.cpp: binds the filter the way a viewing host does.  This
// program does not link libvs_spt: it loads the library with dlopen, looks
// up VwGetRtns and VwSptOverlayId by name, and reaches every other entry
// point through the table VwGetRtns fills.  vs_spt.h serves for the types
// only (decltype names no symbol), so any direct call would fail to link.
#include <vs_spt.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Fills the table before VwGetRtns runs. Its address is neither null nor a filter routine, so an
// entry the filter set to null can be told from one it never wrote.
void sentinelRoutine() {}
const VwRoutine kSentinel = &sentinelRoutine;

// A second user word that needs the whole word where the word is 64 bits.
#if INTPTR_MAX > INT32_MAX
const VwWord kUser2 = static_cast<VwWord>(INT64_C(0x5A17C0DE00FF1234));
#else
const VwWord kUser2 = static_cast<VwWord>(0x5A171234);
#endif

// The entry points a host uses, bound from the table alone.
struct Entries {
    decltype(&VwStreamOpen) streamOpen;
    decltype(&VwStreamSection) streamSection;
    decltype(&VwStreamRead) streamRead;
    decltype(&VwStreamTell) streamTell;
    decltype(&VwStreamSeek) streamSeek;
    decltype(&VwGetInfo) getInfo;
    decltype(&VwGetData) getData;
    decltype(&VwSetData) setData;
    decltype(&VwLocalUp) localUp;
    decltype(&VwLocalDown) localDown;
    decltype(&VwAllocProc) allocProc;
    decltype(&VwFreeProc) freeProc;
    decltype(&VwSetUser) setUser;
    decltype(&VwSetSoRtn) setSoRtn;
};

// An in-memory document behind the host's file object.  The record is
// standard layout with the file object first, so the filter's VwBlockFile *
// leads back to it.
struct MemoryFile {
    // Must stay the first member: of() turns the address of this member back into the address of
    // the whole record.
    VwBlockFile ops;
    // Borrowed from the string given to the constructor, which must outlive this object and stay
    // unchanged.
    const char *data;
    std::size_t size;
    // May lie past `size`, since a seek beyond the end is accepted; read then delivers nothing.
    std::size_t position;

    static MemoryFile *of(VwBlockFile *object) { return reinterpret_cast<MemoryFile *>(object); }

    explicit MemoryFile(const std::string &content) :
        ops(), data(content.data()), size(content.size()), position(0) {
        // The lambdas capture nothing, so they convert to the plain function pointers the record
        // holds; each finds its state through the object passed in.
        ops.close = [](VwBlockFile *) -> VwWord { return 0; };
        ops.read = [](VwBlockFile *object, void *destination, VwWord size,
                      VwWord *count) -> VwWord {
            MemoryFile *file = of(object);
            // The clamp keeps the unsigned subtraction from wrapping: with size 10 and position 12
            // it gives 10 - 10 = 0 bytes left.
            std::size_t left = file->size - std::min(file->position, file->size);
            // The parameter `size` is the number of bytes asked for, `file->size` the document's
            // length. A negative request counts as 0.
            std::size_t n = std::min(left, static_cast<std::size_t>(size < 0 ? 0 : size));
            std::memcpy(destination, file->data + std::min(file->position, file->size), n);
            file->position += n;
            *count = static_cast<VwWord>(n);
            // A short read is still a success; the end of the data shows only in the smaller
            // count, down to 0.
            return 0;
        };
        ops.seek = [](VwBlockFile *object, VwWord mode, VwWord offset) -> VwWord {
            MemoryFile *file = of(object);
            std::int64_t target;
            // Mode 0 takes the offset as unsigned 32 bits, so one with the top bit set is a far
            // position, not a negative one. Mode 2 takes the low 32 bits as signed, counted from
            // the end: offset -4 in a 10-byte document gives position 6.
            if (mode == 0) target = static_cast<std::uint32_t>(offset);
            else if (mode == 2)
                target = static_cast<std::int64_t>(file->size) +
                         static_cast<std::int32_t>(static_cast<std::uint32_t>(offset));
            else return -1;
            // A target before the start is refused and the old position kept.
            if (target < 0) return -1;
            file->position = static_cast<std::size_t>(target);
            return 0;
        };
        ops.tell = [](VwBlockFile *object, VwWord *position) -> VwWord {
            *position = static_cast<VwWord>(of(object)->position);
            return 0;
        };
        ops.open = [](VwBlockFile **handle, VwWord, void *, VwWord) -> VwWord {
            *handle = nullptr;
            return -1;
        };
    }
};
// Guards the cast in of(): a virtual function or a base with data of its own, for instance, could
// end the standard layout, and the build would then stop here.
static_assert(std::is_standard_layout_v<MemoryFile>);

// What the output routines write to: the text of each paragraph.
struct Recorder {
    std::vector<std::string> paragraphs;
    std::string current;
    bool atEnd = false;
    // Once set it stays set, so a single check after all reading covers every output call that
    // went through of().
    bool badUser2 = false;

    static Recorder *of(VwWord user1, VwWord user2) {
        // User1 carries the recorder's address as an integer, so the routines need no global
        // state.
        auto *recorder = reinterpret_cast<Recorder *>(user1);
        if (user2 != kUser2) recorder->badUser2 = true;
        return recorder;
    }
    static VwWord charOut(VwWord character, VwWord user1, VwWord user2) {
        of(user1, user2)->current += static_cast<char>(character);
        return character;
    }
    // Every paragraph end ends the chunk.
    static VwWord breakOut(VwWord type, VwWord, VwWord user1, VwWord user2) {
        Recorder *recorder = of(user1, user2);
        if (type == SO_BREAK_EOF) {
            recorder->atEnd = true;
            // Text left at the end of the file counts as a paragraph only if there is some; a
            // document that closes with a paragraph end gets no empty extra entry. Ordinary
            // paragraph ends are recorded even when empty.
            if (!recorder->current.empty()) recorder->paragraphs.push_back(recorder->current);
        } else {
            recorder->paragraphs.push_back(recorder->current);
        }
        recorder->current.clear();
        // Exactly 1 is the answer that makes VwStreamRead return after a paragraph end; with
        // another value it would read on into the next paragraph.
        return 1;
    }
};

// Loads the library once for the suite and binds a fresh table for each test. What went wrong
// while loading is kept in the static members and reported by SetUp, so every test fails with the
// reason instead of calling through null pointers.
class Binding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // RTLD_NOLOAD yields a handle only if the library is already in the process, so this has
        // to run before the real dlopen below.
        notLinked = dlopen(VS_SPT_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD) == nullptr;
        // RTLD_LOCAL keeps the library's symbols out of the global scope; they are reached through
        // this handle.
        library = dlopen(VS_SPT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) loadError = dlerror();
    }
    static void TearDownTestSuite() {
        if (library != nullptr) dlclose(library);
        library = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(notLinked) << VS_SPT_LIBRARY_PATH " was in the process before dlopen";
        ASSERT_NE(library, nullptr) << loadError;
        getRtns = reinterpret_cast<decltype(&VwGetRtns)>(dlsym(library, "VwGetRtns"));
        ASSERT_NE(getRtns, nullptr) << "VwGetRtns is not exported";
        // Covers the extra last slot too, which is not part of the size passed to VwGetRtns.
        std::fill(std::begin(table), std::end(table), kSentinel);
        getRtns(table, VW_ENTRY_TABLE_SIZE);
        auto at = [this](int index) { return table[index]; };
        // A VwRoutine must be cast back to the routine's real type before it is called; calling
        // through the generic type would be undefined.
        fn.streamOpen = reinterpret_cast<decltype(fn.streamOpen)>(at(VW_RTN_STREAMOPEN));
        fn.streamSection = reinterpret_cast<decltype(fn.streamSection)>(at(VW_RTN_STREAMSECTION));
        fn.streamRead = reinterpret_cast<decltype(fn.streamRead)>(at(VW_RTN_STREAMREAD));
        fn.streamTell = reinterpret_cast<decltype(fn.streamTell)>(at(VW_RTN_STREAMTELL));
        fn.streamSeek = reinterpret_cast<decltype(fn.streamSeek)>(at(VW_RTN_STREAMSEEK));
        fn.getInfo = reinterpret_cast<decltype(fn.getInfo)>(at(VW_RTN_GETINFO));
        fn.getData = reinterpret_cast<decltype(fn.getData)>(at(VW_RTN_GETDATA));
        fn.setData = reinterpret_cast<decltype(fn.setData)>(at(VW_RTN_SETDATA));
        fn.localUp = reinterpret_cast<decltype(fn.localUp)>(at(VW_RTN_LOCALUP));
        fn.localDown = reinterpret_cast<decltype(fn.localDown)>(at(VW_RTN_LOCALDOWN));
        fn.allocProc = reinterpret_cast<decltype(fn.allocProc)>(at(VW_RTN_ALLOCPROC));
        fn.freeProc = reinterpret_cast<decltype(fn.freeProc)>(at(VW_RTN_FREEPROC));
        fn.setUser = reinterpret_cast<decltype(fn.setUser)>(at(VW_RTN_SETUSER));
        fn.setSoRtn = reinterpret_cast<decltype(fn.setSoRtn)>(at(VW_RTN_SETSORTN));
    }

    // Static because the test framework builds a new fixture object for each test, while the
    // library stays loaded across them.
    static inline void *library = nullptr;
    static inline bool notLinked = false;
    static inline std::string loadError;

    decltype(&VwGetRtns) getRtns = nullptr;
    // One slot more than the filter is told about, to catch a write past the end.
    VwRoutine table[VW_ENTRY_TABLE_SIZE + 1] = {};
    Entries fn = {};
};

// Each filled entry is the routine exported under its name; 15 and 16 are
// null, and nothing after entry 18 is written.
TEST_F(Binding, EntryTableHoldsTheNamedRoutines) {
    struct Row {
        int index;
        const char *name;
    };
    // The indices are written as numbers, not as the VW_RTN constants SetUp uses, so a changed
    // constant cannot shift the expectation along with it.
    const Row rows[] = {
        {0, "VwStreamOpen"},        {1, "VwStreamSection"}, {2, "VwStreamRead"},
        {3, "VwStreamTell"},        {4, "VwStreamSeek"},    {5, "VwGetInfo"},
        {6, "VwGetData"},           {7, "VwSetData"},       {8, "VwLocalUp"},
        {9, "VwLocalDown"},         {10, "VwAllocProc"},    {11, "VwFreeProc"},
        {12, "VwSetUser"},          {13, "VwSetSoRtn"},     {14, "VwStreamClose"},
        {17, "VwStreamReadRecord"}, {18, "VwDoSpecial"},
    };
    for (const Row &row : rows) {
        void *named = dlsym(library, row.name);
        ASSERT_NE(named, nullptr) << row.name << " is not exported";
        EXPECT_EQ(reinterpret_cast<void *>(table[row.index]), named)
            << "entry " << row.index << " should be " << row.name;
    }
    // Null rather than the sentinel shows that the filter wrote these two entries itself.
    EXPECT_EQ(table[15], nullptr);
    EXPECT_EQ(table[16], nullptr);
    EXPECT_EQ(table[VW_ENTRY_TABLE_SIZE], kSentinel);
}

TEST_F(Binding, IdentityRecordFoundByName) {
    auto *ids = static_cast<const VwOverlayIdRec *>(dlsym(library, "VwSptOverlayId"));
    ASSERT_NE(ids, nullptr) << "VwSptOverlayId is not exported";
    EXPECT_EQ(ids[0].formatId, VW_SPRINT_FORMAT_ID);
    EXPECT_EQ(ids[0].typeCode, VW_SPRINT_TYPE_CODE);
    EXPECT_STREQ(ids[0].formatName, "Sprint");
    // Compared as raw bytes, so every field of the nine records is covered, padding included.
    const auto *rest = reinterpret_cast<const unsigned char *>(ids + 1);
    EXPECT_TRUE(std::all_of(rest, rest + 9 * sizeof(VwOverlayIdRec), [](unsigned char b) {
        return b == 0;
    })) << "records 1 to 9 must be zero";
}

// Code 12 writes the 32-bit marker, code 7 the one 16-bit format id; the
// bytes after each answer stay as they were.
TEST_F(Binding, GetInfoThroughTable) {
    // These variables have the exact width of the answers, 4 and 2 bytes, so memcmp below also
    // checks the byte layout.
    const std::uint32_t marker = VW_INFO_MARKER;
    const std::int16_t formatId = VW_SPRINT_FORMAT_ID;
    struct Row {
        VwWord code;
        const void *answer;
        std::size_t width;
    };
    const Row rows[] = {{VW_GETINFO_MARKER, &marker, sizeof marker},
                        {VW_GETINFO_FORMAT_IDS, &formatId, sizeof formatId}};
    for (const Row &row : rows) {
        unsigned char buffer[16];
        // The fill pattern shows how far an answer reached: bytes 4 to 15 must keep it after the
        // marker, bytes 2 to 15 after the format id.
        std::memset(buffer, 0xA5, sizeof buffer);
        EXPECT_EQ(fn.getInfo(buffer, row.code, nullptr), 1) << "code " << row.code;
        EXPECT_EQ(std::memcmp(buffer, row.answer, row.width), 0) << "code " << row.code;
        EXPECT_TRUE(std::all_of(buffer + row.width, std::end(buffer),
                                [](unsigned char b) { return b == 0xA5; }))
            << "code " << row.code << " wrote past its answer";
    }
}

// The whole life of a document through the table: open, one chunk per
// paragraph to the end of the file (the long paragraph crosses the 2048-byte
// buffer), then a chunk read again from its saved state.
TEST_F(Binding, ReadsDocumentStartToEnd) {
    std::string longParagraph;
    // The length is tested before each addition, so the result has at least 3000 characters. The
    // running numbers make a lost or repeated piece at the buffer's edge show up in the
    // comparison.
    for (int i = 0; longParagraph.size() < 3000; ++i)
        longParagraph += "line " + std::to_string(i) + ' ';
    const std::vector<std::string> expected = {
        "First paragraph.", "This one is bold and plain.", "Visible again.",
        longParagraph,      "Last line without an end.",
    };
    // The literal is split after \x02 because the b of "bold" is a hex digit and would be drawn
    // into the escape. The 0x0A after each 0x0D opens the next chunk and is ignored there as a
    // code without a meaning.
    const std::string document =
        "First paragraph.\r\n"
        "This one is \x02"
        "bold\x0E and plain.\r\n"
        "\x0Fhidden remark\x0E"
        "Visible again.\r\n" +
        longParagraph + "\r\n" + "Last line without an end.";
    MemoryFile file(document);

    SptProc *proc = fn.allocProc();
    ASSERT_NE(proc, nullptr);
    VwCharFile *chars = nullptr;
    fn.localUp(&file.ops, &chars, proc);
    ASSERT_NE(chars, nullptr);
    Recorder recorder;
    // Has to follow localUp, which fills the whole output table with SODummy. The routines not set
    // here stay dummies, so hidden characters, which go out through another call, never reach the
    // recorder.
    fn.setSoRtn(SO_CHAROUT, reinterpret_cast<VwRoutine>(&Recorder::charOut), proc);
    fn.setSoRtn(SO_BREAKOUT, reinterpret_cast<VwRoutine>(&Recorder::breakOut), proc);
    fn.setUser(reinterpret_cast<VwWord>(&recorder), kUser2, proc);

    FileInfoRec info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(fn.streamOpen(0, 0, 0, &info, proc), 0);
    EXPECT_EQ(info.typeCode, VW_SPRINT_TYPE_CODE);
    EXPECT_EQ(info.word2, 1);
    EXPECT_STREQ(info.formatName, "Sprint");
    EXPECT_EQ(fn.streamSection(chars, proc), 0);

    std::vector<SptSave> saves;
    while (!recorder.atEnd) {
        // Stops a reader that never reports the end of the file: with five paragraphs expected,
        // the test fails once ten chunks have been read.
        ASSERT_LT(saves.size(), 2 * expected.size()) << "the document never ended";
        SptSave save;
        // Tell comes before getData so that the copied save area holds the position of the chunk
        // about to be read; saves[k] is thus the state in front of paragraph k.
        EXPECT_EQ(fn.streamTell(chars, proc), 0);
        fn.getData(&save, proc);
        saves.push_back(save);
        EXPECT_EQ(fn.streamRead(chars, proc), 0);
    }
    EXPECT_EQ(recorder.paragraphs, expected);
    ASSERT_EQ(saves.size(), expected.size()) << "one chunk per paragraph";
    EXPECT_EQ(saves[0].chunkPos, 0u);

    // Read the long paragraph again from its saved state.
    recorder.paragraphs.clear();
    recorder.atEnd = false;
    // saves[3] was taken in front of the fourth paragraph, the long one. The state goes in first,
    // because streamSeek is given no position and has to find it in the instance.
    fn.setData(&saves[3], proc);
    EXPECT_EQ(fn.streamSeek(chars, proc), 0);
    EXPECT_EQ(fn.streamRead(chars, proc), 0);
    EXPECT_EQ(recorder.paragraphs, std::vector<std::string>{longParagraph});
    EXPECT_FALSE(recorder.badUser2) << "an output call lost User2";

    VwBlockFile *returned = nullptr;
    fn.localDown(chars, &returned, proc);
    // The handle gives back the very file object it was opened on, which remains the caller's. The
    // instance is freed last, since localDown still takes it.
    EXPECT_EQ(returned, &file.ops);
    fn.freeProc(proc);
}

}  // namespace
