// SPDX-License-Identifier: Apache-2.0
// The host core with the real filter: chunk boundaries, the chunk index,
// and reading chunks again from it in any order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "convert.h"
#include "host.h"
#include "test_document.h"
#include "test_output.h"

namespace sc {
namespace {

// The trace renderer, with the text of each chunk cut out.
class ChunkTraces final : public Renderer {
public:
    explicit ChunkTraces(TestOutput &out) :
        out_(out), decoder_(Encoding::cp437()),
        trace_(make_trace_renderer({out.out, decoder_, options_})) {}
    std::vector<std::string> chunks;

    void begin_chunk(const ChunkInfo &c) noexcept override {
        start_ = out_.text().size();
        trace_->begin_chunk(c);
    }
    void end_chunk(const ChunkInfo &c) noexcept override {
        trace_->end_chunk(c);
        chunks.push_back(out_.text().substr(start_));
    }
    void char_out(VwWord a) noexcept override { trace_->char_out(a); }
    void char_out_ex(VwWord a, VwWord b) noexcept override { trace_->char_out_ex(a, b); }
    void special_char_out(VwWord a, VwWord b) noexcept override { trace_->special_char_out(a, b); }
    void char_attr_set(VwWord a, VwWord b) noexcept override { trace_->char_attr_set(a, b); }
    void para_align_set(VwWord a) noexcept override { trace_->para_align_set(a); }
    void para_indents_set(VwWord a, VwWord b, VwWord c) noexcept override {
        trace_->para_indents_set(a, b, c);
    }
    void tab_stops_begin() noexcept override { trace_->tab_stops_begin(); }
    void tab_stops_end() noexcept override { trace_->tab_stops_end(); }
    void tab_stop_add(const TabStopRec &s) noexcept override { trace_->tab_stop_add(s); }
    void para_margins_set(VwWord a, VwWord b) noexcept override { trace_->para_margins_set(a, b); }
    void break_out(VwWord a, VwWord b, const BreakInfo &i) noexcept override {
        trace_->break_out(a, b, i);
        if (i.ends_ruler) out_.out.write("  (ruler end)\n");
    }
    void section_type_set(VwWord a) noexcept override { trace_->section_type_set(a); }
    void para_spacing_set(VwWord a, VwWord b, VwWord c, VwWord d) noexcept override {
        trace_->para_spacing_set(a, b, c, d);
    }

private:
    TestOutput &out_;
    Decoder decoder_;
    RenderOptions options_;
    std::unique_ptr<Renderer> trace_;
    size_t start_ = 0;
};

struct Reading {
    std::vector<ChunkEntry> index;
    std::vector<std::string> chunks;
};

Reading read_all(Session &session) {
    TestOutput out;
    ChunkTraces traces(out);
    Reading r;
    std::string error;
    EXPECT_TRUE(session.read_document(
        &traces,
        [&](const ChunkEntry &e, uint32_t) {
            r.index.push_back(e);
            return true;
        },
        &error))
        << error;
    r.chunks = traces.chunks;
    return r;
}

const std::string kRuler = "\x0bL10,R60,I5\r\n";

struct Doc {
    const char *name;
    std::string bytes;
};

const Doc kDocs[] = {
    {"paragraphs under the default ruler", "one\r\ntwo\r\n\r\nthree"},
    {"rulers, attributes across chunks, hidden text",
     "a\x02 bold\r\nstill bold\x0e\r\n" + kRuler + "\x0fhidden\x0e\x15under\r\nline\x0e\r\n" +
         "\x0bT8 16,JC\n" + "centred\r\n\x0c\r\nend"},
    {"aligned tab fields across paragraphs",
     "\x06\t.5\x06\t.25\r\n\x06 x\r\n\t9.75\r\n\x06\t,1\r\n"},
    {"ruler cut off by the end of the file", "text\r\n\x0bL5,R50"},
    {"empty paragraphs between short ones", kRuler + "\r\n\r\n\r\na\r\nb\r\nc\r\n\r\n"},
};

// Each chunk read again from its entry alone, last first, gives exactly
// the calls of the full reading.
TEST(Session, EveryChunkReadFromTheIndexRepeatsTheFullReading) {
    for (const auto &doc : kDocs) {
        OpenDocument opened(doc.bytes);
        ASSERT_TRUE(opened.open()) << opened.error;
        Session &session = opened.session;
        Reading full = read_all(session);
        ASSERT_EQ(full.index.size(), full.chunks.size()) << doc.name;
        ASSERT_GE(full.index.size(), 1u);
        EXPECT_EQ(full.index.back().breaks, 0u) << doc.name << ": the last chunk runs to the end";
        for (size_t i = full.index.size(); i-- > 0;) {
            TestOutput out;
            ChunkTraces again(out);
            ASSERT_TRUE(session.read_chunk(full.index[i], uint32_t(i), again, &opened.error))
                << opened.error;
            ASSERT_EQ(again.chunks.size(), 1u);
            EXPECT_EQ(again.chunks[0], full.chunks[i]) << doc.name << ", chunk " << i;
        }
    }
}

// The same for documents made of random pieces of the format (fixed seed):
// rulers, cut rulers, attributes, hidden text, aligned tab fields, breaks.
TEST(Session, RandomDocumentsReReadChunkByChunk) {
    // clang-format off
    const char *pieces[] = {"ab", "\r", "\r\n", "\x02", "\x15", "\x0e", "\x0f", "\x11", "\x13",
                            "\x06", "\t", ".", "\x0c", "\x0bL5,R60,I3\r\n", "\x0bT8 16,J R\n",
                            "\x0bSpacing 2\n", "\x0bJ", "\x1f", "\x82"};
    // clang-format on
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int doc = 0; doc < 60; ++doc) {
        std::string bytes;
        int count = 1 + int(next() % 60);
        for (int i = 0; i < count; ++i) bytes += pieces[next() % (sizeof pieces / sizeof *pieces)];
        OpenDocument opened(bytes);
        ASSERT_TRUE(opened.open()) << opened.error;
        Session &session = opened.session;
        Reading full = read_all(session);
        for (size_t i = full.index.size(); i-- > 0;) {
            TestOutput out;
            ChunkTraces again(out);
            ASSERT_TRUE(session.read_chunk(full.index[i], uint32_t(i), again, &opened.error));
            ASSERT_EQ(again.chunks.size(), 1u);
            ASSERT_EQ(again.chunks[0], full.chunks[i]) << "document " << doc << ", chunk " << i;
        }
    }
}

// Under the default ruler every paragraph is a chunk of its own.
TEST(Session, ChunksAreParagraphsUnderTheDefaultRuler) {
    OpenDocument opened("a\rbb\rccc\r");
    ASSERT_TRUE(opened.open()) << opened.error;
    Reading r = read_all(opened.session);
    std::vector<uint32_t> starts;
    for (const auto &e : r.index) starts.push_back(e.save.chunkPos);
    EXPECT_EQ(starts, (std::vector<uint32_t>{0, 2, 5, 9}));
}

// Under a long ruler record, a chunk ends only once it has taken as many
// bytes as the record that the next chunk reads again: the re-reading of
// rulers costs no more than the text, however long the record.
TEST(Session, ALongRulerIsNotReadAgainForEveryShortParagraph) {
    const size_t ruler_body = 5000;
    std::string doc = "\x0bL5," + std::string(ruler_body - 4, '\x01') + "\n";
    for (int i = 0; i < 3000; ++i) doc += "ab\r";
    OpenDocument opened(doc);
    ASSERT_TRUE(opened.open()) << opened.error;
    Reading r = read_all(opened.session);
    ASSERT_GE(r.index.size(), 2u);
    // The first chunk holds the ruler record and ends right after it.
    EXPECT_EQ(r.index[1].save.chunkPos, 1 + ruler_body);
    for (size_t i = 1; i + 1 < r.index.size(); ++i)
        EXPECT_GE(r.index[i + 1].save.chunkPos - r.index[i].save.chunkPos, ruler_body) << i;
    EXPECT_LE(r.index.size(), 2 + doc.size() / ruler_body);
}

// A ruler record that the end of the file cuts off ends the document: no
// empty chunk follows it.
TEST(Session, RulerCutOffByTheEndEndsTheLastChunk) {
    OpenDocument opened("text\r\n\x0bL5,R50");
    ASSERT_TRUE(opened.open()) << opened.error;
    Reading r = read_all(opened.session);
    ASSERT_EQ(r.index.size(), 2u);
    EXPECT_EQ(r.index[1].save.chunkPos, 5u);  // the line feed after the CR begins it
    EXPECT_EQ(r.index[1].breaks, 0u);
}

// The chunk index prints the save area byte for byte, also the bytes the
// filter never sets (stack entries above the depth, the padding byte):
// they must not show what the heap held before.  The instance is made
// where a block of its size was just freed, filled with one pattern and
// then with another; the index is the same both times.
TEST(Session, SaveAreasShowNothingOfTheHeap) {
    TempDocument file(
        "a\x02"
        "b\r\nc\x0e\r\n" +
        kRuler + "d\r\n");
    std::vector<std::vector<unsigned char>> indexes;
    for (unsigned char pattern : {0xA5, 0x5A}) {
        void *used = std::malloc(sizeof(SptProc));
        ASSERT_NE(used, nullptr);
        // Volatile stores, which the compiler keeps although the block is
        // freed at once.
        auto *fill = static_cast<volatile unsigned char *>(used);
        for (size_t i = 0; i < sizeof(SptProc); ++i) fill[i] = pattern;
        std::free(used);
        Input input;
        std::string error;
        ASSERT_TRUE(input.open(file.path, &error)) << error;
        Session session(test_filter(), input);
        ASSERT_TRUE(session.open(&error)) << error;
        Reading r = read_all(session);
        ASSERT_GE(r.index.size(), 3u);
        std::vector<unsigned char> bytes;
        for (const ChunkEntry &e : r.index) {
            const auto *p = reinterpret_cast<const unsigned char *>(&e.save);
            bytes.insert(bytes.end(), p, p + sizeof e.save);
        }
        indexes.push_back(bytes);
    }
    EXPECT_EQ(indexes[0], indexes[1]);
}

// Every call passed on to a renderer, as though it offered no shortcut but
// the one it relies on (the core drops a restated ruler's echo); how the
// core reads the document for it stays the renderer's.
class EveryCall final : public Renderer {
public:
    explicit EveryCall(Renderer &r) : r_(r) {}
    Shortcuts shortcuts() noexcept override {
        Shortcuts s;
        s.restated_echo_ignored = r_.shortcuts().restated_echo_ignored;
        s.whole_document = r_.shortcuts().whole_document;
        s.ruler_chunks = r_.shortcuts().ruler_chunks;
        return s;
    }
    void begin_document(const DocumentInfo &i) noexcept override { r_.begin_document(i); }
    void end_document() noexcept override { r_.end_document(); }
    void begin_chunk(const ChunkInfo &c) noexcept override { r_.begin_chunk(c); }
    void chunk_text() noexcept override { r_.chunk_text(); }
    void end_chunk(const ChunkInfo &c) noexcept override { r_.end_chunk(c); }
    void char_out(VwWord a) noexcept override { r_.char_out(a); }
    void char_out_ex(VwWord a, VwWord b) noexcept override { r_.char_out_ex(a, b); }
    void special_char_out(VwWord a, VwWord b) noexcept override { r_.special_char_out(a, b); }
    void char_attr_set(VwWord a, VwWord b) noexcept override { r_.char_attr_set(a, b); }
    void para_align_set(VwWord a) noexcept override { r_.para_align_set(a); }
    void para_indents_set(VwWord a, VwWord b, VwWord c) noexcept override {
        r_.para_indents_set(a, b, c);
    }
    void tab_stops_begin() noexcept override { r_.tab_stops_begin(); }
    void tab_stops_end() noexcept override { r_.tab_stops_end(); }
    void tab_stop_add(const TabStopRec &s) noexcept override { r_.tab_stop_add(s); }
    void para_margins_set(VwWord a, VwWord b) noexcept override { r_.para_margins_set(a, b); }
    void break_out(VwWord a, VwWord b, const BreakInfo &i) noexcept override {
        r_.break_out(a, b, i);
    }
    void section_type_set(VwWord a) noexcept override { r_.section_type_set(a); }
    void para_spacing_set(VwWord a, VwWord b, VwWord c, VwWord d) noexcept override {
        r_.para_spacing_set(a, b, c, d);
    }

private:
    Renderer &r_;
};

// The text of a whole reading and of each chunk read again, with the text
// renderer's shortcuts taken by the core or with every call passed to it.
std::string text_of(const std::string &path, bool shortcuts, bool hidden,
                    bool viewer_chunks = false) {
    Input input;
    std::string error;
    EXPECT_TRUE(input.open(path, &error)) << error;
    Session session(test_filter(), input);
    EXPECT_TRUE(session.open(&error)) << error;
    session.use_viewer_chunks(viewer_chunks);
    TestOutput out;
    Decoder decoder(Encoding::cp437());
    RenderOptions options;
    options.hidden = hidden;
    auto text = make_text_renderer({out.out, decoder, options});
    EveryCall every(*text);
    Renderer &r = shortcuts ? *text : static_cast<Renderer &>(every);
    std::vector<ChunkEntry> index;
    r.begin_document(DocumentInfo{"doc", "doc", 0, false});
    EXPECT_TRUE(session.read_document(
        &r,
        [&](const ChunkEntry &e, uint32_t) {
            index.push_back(e);
            return true;
        },
        &error))
        << error;
    for (size_t i = index.size(); i-- > 0;)
        EXPECT_TRUE(session.read_chunk(index[i], uint32_t(i), r, &error)) << error;
    r.end_document();
    return out.text();
}

// With --hidden, the text of a ruler stands once, where the record is,
// though the chunks after it read the record again (the whole reading in
// a viewer's chunks, a paragraph each, then each chunk again, last first).
TEST(Session, TextShowsARulerOnceWhereItStands) {
    TempDocument file("\x0bL5\r\nfirst\r\nsecond\r\nthird\r\n");
    EXPECT_EQ(text_of(file.path, true, true, true),
              "L5\nfirst\nsecond\nthird\n"
              "third\nsecond\nfirst\nL5\n");
}

// What the core writes and leaves out for the text output is what the
// text renderer writes when it receives every call: random documents with
// code page characters, hidden text and rulers, with and without
// --hidden, and one whose text fills the output buffer several times.
TEST(Session, TextShortcutsWriteWhatEveryCallWould) {
    // clang-format off
    const char *pieces[] = {"ab", "\r", "\r\n", "\x02", "\x0e", "\x0f", "\x06", "\t", "\x0c",
                            "\x0bL5,R60,I3\r\n", "\x0bT8 16,J R\n", "\x0bJ", "\x1f", "\x82",
                            "\xc4\xb3", "\x7f", "\xff", "\x1e", "\x1d"};
    // clang-format on
    uint32_t seed = 4242;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    std::vector<std::string> docs;
    for (int doc = 0; doc < 40; ++doc) {
        std::string bytes;
        int count = 1 + int(next() % 80);
        for (int i = 0; i < count; ++i) bytes += pieces[next() % (sizeof pieces / sizeof *pieces)];
        docs.push_back(bytes);
    }
    std::string large = kRuler;
    while (large.size() < 3 * Output::kBufferSize) large += "ab\x82 c\xc4\xb3\x0f hid\x0e\r\n";
    docs.push_back(large);
    for (size_t d = 0; d < docs.size(); ++d) {
        TempDocument file(docs[d]);
        for (bool hidden : {false, true}) {
            std::string expected = text_of(file.path, false, hidden);
            ASSERT_EQ(text_of(file.path, true, hidden), expected)
                << "document " << d << ", hidden " << hidden;
        }
    }
}

// What a format writes of a document: the whole of it, or every chunk read
// alone from the index that a reading without a renderer built (as
// --chunk N does), last first, each through a renderer of its own, the
// outputs put together in the order of the chunks.
std::string laid_out(const std::string &path, const char *format, bool chunk_by_chunk) {
    Input input;
    std::string error;
    EXPECT_TRUE(input.open(path, &error)) << error;
    Session session(test_filter(), input);
    EXPECT_TRUE(session.open(&error)) << error;
    RenderOptions options;
    options.fragment = true;
    Decoder decoder(Encoding::cp437());
    auto render = [&](const std::function<bool(Renderer &)> &read) {
        Output out{Output::InMemory{}};
        auto r = find_format(format)->make({out, decoder, options});
        r->begin_document(DocumentInfo{path, "doc", input.size(), chunk_by_chunk});
        EXPECT_TRUE(read(*r)) << error;
        r->end_document();
        out.flush();
        return std::string(out.memory());
    };
    if (!chunk_by_chunk)
        return render([&](Renderer &r) { return session.read_document(&r, {}, &error); });
    std::vector<ChunkEntry> index;
    EXPECT_TRUE(session.read_document(
        nullptr,
        [&](const ChunkEntry &e, uint32_t) {
            index.push_back(e);
            return true;
        },
        &error))
        << error;
    std::vector<std::string> chunks(index.size());
    for (size_t i = index.size(); i-- > 0;)
        chunks[i] = render(
            [&](Renderer &r) { return session.read_chunk(index[i], uint32_t(i), r, &error); });
    std::string all;
    for (const std::string &c : chunks) all += c;
    return all;
}

// A chunk read alone is laid out as in the whole document: the indents
// that the whole reading carries past a ruler without "I" (and past one
// whose "I" comes before its margins, which the filter reports with the
// margins it read last), and the tab of an aligned field that lies past a
// paragraph end, given once.  Random documents of such pieces, with rulers
// out to column 999 and lines of no width.
TEST(Session, AChunkReadAloneIsLaidOutAsInTheWhole) {
    // clang-format off
    const char *pieces[] = {"word ", "ab", "\r\n", "\r\n", "\x02", "\x0e", "\x0f", "\x06",
                            "\t", "12.5", "\x0c", "\x0bL10,R60,I5\r\n", "\x0bT8 16,J R\n",
                            "\x0bSpacing 2\r\n", "\x0bI3,L20,R40\r\n", "\x0bL0,R999,I0\r\n",
                            "\x0bL60,R20\r\n", "\x0bL0,R0,I0\r\n", "\x0bJ C\r\n", "\x1e"};
    // clang-format on
    uint32_t seed = 2020;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    std::vector<std::string> docs = {
        "\x0bL10,R60,I5\r\nfirst\r\n\x0bT8 16\r\nsecond\r\nthird\r\n",
        "\x0bL10,R60,I0,T20 30\r\none\x06\x06 two\r\nthree\t4.5\r\n",
    };
    for (int doc = 0; doc < 60; ++doc) {
        std::string bytes;
        int count = 1 + int(next() % 80);
        for (int i = 0; i < count; ++i) bytes += pieces[next() % (sizeof pieces / sizeof *pieces)];
        docs.push_back(bytes);
    }
    for (size_t d = 0; d < docs.size(); ++d) {
        TempDocument file(docs[d]);
        for (const char *format : {"text", "html"})
            ASSERT_EQ(laid_out(file.path, format, true), laid_out(file.path, format, false))
                << format << ", document " << d;
    }
}

// Each entry tells the right end of the widest line that the formats in
// force in its chunk set (that at its start and those its rulers set),
// every line at least two columns wide: the default ruler's 65 columns, a
// ruler out to column 100 (and the chunks under it), one whose line has
// no width, one with less than none, one whose first line starts past its
// right margin.
TEST(Session, EntriesTellTheWidestLineOfTheirChunk) {
    // Paragraphs longer than the rulers: each is a chunk of its own.
    const std::string text = "a paragraph of a chunk\r\n";
    OpenDocument opened(text + "\x0bL0,R100,I0\r\n" + text + text + "\x0bL0,R0,I0\r\n" + text +
                        "\x0bL60,R20,I0\r\n" + text + "\x0bL10,R30,I25\r\n" + text);
    ASSERT_TRUE(opened.open()) << opened.error;
    Reading r = read_all(opened.session);
    std::vector<int32_t> widest;
    for (const ChunkEntry &e : r.index) widest.push_back(e.widest / VW_TWIPS_PER_COLUMN);
    EXPECT_EQ(widest, (std::vector<int32_t>{65, 100, 100, 100, 100, 2, 62, 62, 62, 37, 37}));
}

// A document served from memory converts to exactly what the same bytes
// in a file give, in every format; the memory is only read.
TEST(Input, MemoryReadsAsTheFileDoes) {
    for (const Doc &d : kDocs) {
        for (const char *format : {"text", "trace", "json", "html"}) {
            Job job;
            job.filter = &test_filter();
            job.format = find_format(format);
            job.encoding = Encoding::cp437();
            TempDocument file(d.bytes);
            std::string error;
            Input from_file, from_memory;
            ASSERT_TRUE(from_file.open(file.path, &error)) << error;
            const std::string bytes = d.bytes;
            ASSERT_TRUE(from_memory.open_memory(bytes.data(), bytes.size(), &error)) << error;
            TestOutput a;
            Output b{Output::InMemory{}};
            ASSERT_TRUE(convert_document(job, from_file, "doc.spt", a.out, &error)) << error;
            ASSERT_TRUE(convert_document(job, from_memory, "doc.spt", b, &error)) << error;
            EXPECT_EQ(b.memory(), a.text()) << d.name << ", " << format;
            EXPECT_EQ(bytes, d.bytes);
        }
    }
}

// A failed open says whether the file system refused (its errno) or the
// file is no document to convert (0).
TEST(Input, OpenFailuresTellTheFileSystemFromTheDocument) {
    TempDocument empty("");
    char folder[] = "/tmp/sc-test-folder-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const struct {
        std::string path;
        int errno_value;
        const char *reason;
    } cases[] = {
        {std::string(folder) + "/missing.spt", ENOENT, "No such file"},
        {folder, EISDIR, "Is a directory"},
        {empty.path, 0, "empty file"},
    };
    for (const auto &c : cases) {
        Input input;
        std::string error;
        EXPECT_FALSE(input.open(c.path, &error)) << c.path;
        EXPECT_EQ(input.open_errno(), c.errno_value) << c.path;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    Input memory;
    std::string error;
    EXPECT_FALSE(memory.open_memory("", 0, &error));
    EXPECT_EQ(memory.open_errno(), 0);
    EXPECT_NE(error.find("empty file"), std::string::npos) << error;
    rmdir(folder);
}

// A file that changes while it is read (cut short, grown, or rewritten in
// place at the same size) is an error of that input: the filter took an
// end where there was none, or read a mix of old and new text, and what
// was written is not the document's conversion.
TEST(Convert, AFileThatChangesWhileReadIsAnError) {
    std::string doc;
    while (doc.size() < 300000) doc += "Lorem ipsum dolor sit amet.\r\n";
    Job job;
    job.filter = &test_filter();
    job.format = find_format("text");
    job.encoding = Encoding::cp437();
    enum Change { none, truncate_to, rewrite };
    const struct {
        const char *name;
        Change change;
        off_t size_after_open;
        bool converted;
    } cases[] = {
        {"unchanged", none, 0, true},
        {"cut short", truncate_to, off_t(doc.size() / 2), false},
        {"grown", truncate_to, off_t(doc.size() + 100), false},
        {"rewritten at the same size", rewrite, 0, false},
    };
    for (const auto &c : cases) {
        TempDocument file(doc);
        // Written an hour ago, so that a write now gives another time
        // whatever the clock's granularity.
        timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.path.c_str(), times, 0), 0);
        Input input;
        std::string error;
        ASSERT_TRUE(input.open(file.path, &error)) << error;
        if (c.change == truncate_to) ASSERT_EQ(truncate(file.path.c_str(), c.size_after_open), 0);
        if (c.change == rewrite) {
            int fd = open(file.path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, "Neque", 5, off_t(doc.size() / 2)), 5);
            close(fd);
        }
        TestOutput out;
        EXPECT_EQ(convert_document(job, input, file.path, out.out, &error), c.converted) << c.name;
        if (!c.converted)
            EXPECT_NE(error.find("the file changed while it was read"), std::string::npos) << error;
    }
}

// The whole document as text or HTML, read with the chunks of a whole-file
// conversion or with a viewer's (a chunk per paragraph under the default
// ruler), and, for comparison, its trace.
std::string whole(const std::string &bytes, const char *format, bool viewer_chunks) {
    TempDocument file(bytes);
    Input input;
    std::string error;
    EXPECT_TRUE(input.open(file.path, &error)) << error;
    Session session(test_filter(), input);
    EXPECT_TRUE(session.open(&error)) << error;
    session.use_viewer_chunks(viewer_chunks);
    TestOutput out;
    Decoder decoder(Encoding::cp437());
    RenderOptions options;
    auto r = find_format(format)->make({out.out, decoder, options});
    r->begin_document(DocumentInfo{"doc", "doc", 0, false});
    EXPECT_TRUE(session.read_document(r.get(), {}, &error)) << error;
    r->end_document();
    return out.text();
}
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An aligned field takes the first tab after it, also past a paragraph
// end: the filter reports it at the field, and again where it stands when
// a chunk ends in between.  The whole-file outputs show it once, at the
// field, however the chunks fall; the trace still shows both reports.
TEST(Session, AlignedFieldTabOnceWhereverChunksEnd) {
    const struct {
        const char *name;
        std::string bytes;
        std::string text;
        size_t trace_tabs;  // in the trace, read by paragraph chunks
    } cases[] = {
        {"field and tab in one paragraph",
         "\x06"
         "ab\t.5\r",
         "\tab.5\n", 1},
        {"tab past a paragraph end",
         "\x06"
         "ab\rcd\t.5\r",
         "\tab\ncd.5\n", 2},
        {"tab past two paragraph ends",
         "\x06"
         "a\r\rcd\t.5\rx\ty\r",
         "\ta\n\ncd.5\nx\ty\n", 3},
        {"tab past a ruler",
         "\x06"
         "ab\x0bL5\r\ncd\t.5\r",
         "\tab\ncd.5\n", 2},
        {"under a ruler longer than the paragraphs",
         "\x0bL0,R65,T10 20 30 40 50 60," + std::string(40, ' ') +
             "\r\n\x06"
             "ab\rcd\t.5\r",
         "\tab\ncd.5\n", 1},
        {"tab in a ruler's value, a tab after it",
         "\x06"
         "ab\x0bT\t8\r\ncd\tx\r",
         "\tab\ncd\tx\n", 2},
        {"no tab before the next field",
         "\x06"
         "ab\r\x06"
         "cd\t.5\r",
         "ab\n\tcd.5\n", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(whole(c.bytes, "text", false), c.text) << c.name;
        EXPECT_EQ(whole(c.bytes, "text", true), c.text) << c.name << ", a viewer's chunks";
        EXPECT_EQ(whole(c.bytes, "html", true), whole(c.bytes, "html", false)) << c.name;
        EXPECT_EQ(count(whole(c.bytes, "trace", true), "SOSpecialCharOut(1"), c.trace_tabs)
            << c.name;
    }
}

// A reading of the whole file reads on across the paragraph ends where a
// chunk start would restate only what is in force, and writes what the
// reading that ends a chunk at each of them writes (as a viewer's chunks
// end): random documents of attributes opened and closed in every order
// (the stack's entries that a chunk start clears among them), aligned
// fields, hidden text and rulers.
TEST(Session, ReadingOnAcrossParagraphsWritesWhatChunksWould) {
    // clang-format off
    const char *pieces[] = {"word ", "  ", "ab", "\r\n", "\r\n", "\r", "\x02", "\x05", "\x15",
                            "\x17", "\x18", "\x11", "\x13", "\x0e", "\x0e", "\x0f", "\x06", "\t",
                            "12.5", "\x0c", "\x1c", "\x1e", "\x1f", "\x0bL10,R60,I5\r\n",
                            "\x0bT8 16,J R\n", "\x0bI3,L20,R40\r\n"};
    // clang-format on
    uint32_t seed = 2512;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    std::vector<std::string> docs = {
        // underline left on by a close that takes bold's flag, then closed
        // in the next paragraph through a stack entry
        "\x15\x02\x02\x0e\x0e\r\nplain\r\nmore\x0e text\r\n",
        "\x02\x15\x0e\r\none\x0e two\r\nthree\r\n",
        // no flag on but five stacked codes at the paragraph end; a full
        // stack then makes the last close reach one of them
        "\x02\x02\x02\x02\x02\x02\x0e\r\n\x05\x15\x18\x17"
        "a\x0e\x0e\x0e\x0e after\r\n",
        // aligned fields in paragraph after paragraph, each giving its
        // stop another character, under the default ruler and under a
        // ruler longer than the paragraphs: a chunk start between them
        // clears the marks, so that each paragraph's first field reports
        // the list again
        "\x06"
        "a\t.5\r\n\x06"
        "b\t,7\r\n\x06"
        "c\t:9\r\nplain\tx\r\n",
        "\x0bL0,R65,T10 20 30 40 50 60," + std::string(60, ' ') +
            "\r\n\x06"
            "a\t.5\x06"
            "b\t-6\r\n\x06"
            "c\t,7\r\nd\te\r\n\x06"
            "f\t:8\r\n",
    };
    for (int doc = 0; doc < 150; ++doc) {
        std::string bytes;
        int count = 1 + int(next() % 100);
        for (int i = 0; i < count; ++i) bytes += pieces[next() % (sizeof pieces / sizeof *pieces)];
        docs.push_back(bytes);
    }
    std::vector<const char *> formats = {"html"};
    if (find_format("odt") != nullptr) formats.insert(formats.end(), {"odt", "docx"});
    for (size_t d = 0; d < docs.size(); ++d)
        for (const char *format : formats)
            ASSERT_EQ(whole(docs[d], format, false), whole(docs[d], format, true))
                << format << ", document " << d;
}

}  // namespace
}  // namespace sc

namespace sc {
namespace {

// A step that reads on to a place stops at a chunk end of the reading chunk
// by chunk, with the same point there: position, chunk number and start,
// breaks, ruler length, what is carried, and the save area (but for the
// attribute stack's entries above its depth, which no reading takes).
// Random documents of the pieces above, longer, from every chunk start to
// places all over them.
TEST(Session, ReadingOnToAPlaceStopsWhereChunksEnd) {
    // clang-format off
    const char *pieces[] = {"word ", "  ", "ab", "\r\n", "\r\n", "\r\n", "\r", "\x02", "\x05",
                            "\x15", "\x17", "\x11", "\x0e", "\x0e", "\x0f", "\x06", "\t", "12.5",
                            "\x0c", "\x1c", "\x1e", "\x0bL10,R60,I5\r\n", "\x0bT8 16,J R\n",
                            "\n", "\x82"};
    // clang-format on
    uint32_t seed = 2125;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    auto same = [](const ReadPoint &a, const ReadPoint &b) {
        SptSave sa = a.entry.save, sb = b.entry.save;
        for (int i = 0; i < 8; ++i)
            if (i >= sa.attrDepth) sa.attrStack[i] = sb.attrStack[i] = 0;
        return std::memcmp(&sa, &sb, sizeof sa) == 0 && a.entry.breaks == b.entry.breaks &&
               a.entry.carried.left == b.entry.carried.left &&
               a.entry.carried.right == b.entry.carried.right &&
               a.entry.carried.pending_tab == b.entry.carried.pending_tab && a.chunk == b.chunk &&
               a.chunk_start == b.chunk_start && a.ruler_length == b.ruler_length &&
               a.pages == b.pages;
    };
    int passed = 0;  // steps that read on across a chunk end
    for (int doc = 0; doc < 80; ++doc) {
        std::string bytes;
        const int count = 50 + int(next() % 400);
        for (int i = 0; i < count; ++i) bytes += pieces[next() % (sizeof pieces / sizeof *pieces)];
        OpenDocument opened(bytes);
        ASSERT_TRUE(opened.open()) << opened.error;
        Session &session = opened.session;
        // The chunk starts, chunk by chunk.
        std::vector<ReadPoint> starts = {session.start_point()};
        for (;;) {
            ReadPoint n;
            const Session::Step step = session.read_step(starts.back(), UINT64_MAX, nullptr, &n,
                                                         &opened.error);
            ASSERT_NE(step, Session::Step::failed) << opened.error;
            if (step == Session::Step::end) break;
            starts.push_back(n);
        }
        for (size_t from = 0; from < starts.size(); ++from) {
            const uint64_t until = starts[from].position() + 1 + next() % 1500;
            ReadPoint at = starts[from], n;
            for (int steps = 0; steps < 1000; ++steps) {
                const Session::Step step = session.read_step(at, UINT64_MAX, nullptr, &n,
                                                             &opened.error, until);
                ASSERT_NE(step, Session::Step::failed) << opened.error;
                if (step == Session::Step::end) {
                    EXPECT_EQ(n.chunk, starts.back().chunk) << "document " << doc;
                    break;
                }
                ASSERT_LT(n.chunk, starts.size()) << "document " << doc;
                EXPECT_TRUE(same(n, starts[n.chunk]))
                    << "document " << doc << ", from chunk " << from << " to " << until
                    << ": chunk " << n.chunk;
                ASSERT_GT(n.chunk, at.chunk);
                // It reads on only before the place.
                if (n.chunk > at.chunk + 1) {
                    EXPECT_LT(starts[n.chunk - 1].position(), until) << "document " << doc;
                    ++passed;
                }
                if (n.position() >= until) break;
                at = n;
            }
        }
    }
    EXPECT_GT(passed, 100);
}

}  // namespace
}  // namespace sc
