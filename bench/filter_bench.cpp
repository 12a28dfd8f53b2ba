// SPDX-License-Identifier: Apache-2.0
// Throughput of the filter against the floor of its contract.
//
//   filter/...  VwStreamRead over an in-memory VwBlockFile, with the
//               checksum host of sink.h, on a 64 MiB generated document.
//               "paragraphs" answers 1 to every paragraph break, so each
//               chunk is one paragraph (or ruler record), as a viewer
//               reads; "one_chunk" answers 0 and reads the document as one
//               chunk, which leaves out the work of every chunk start.
//               "no_fields" is the same document without aligned tab
//               fields, whose look-ahead reads the text a second time.
//   floor/...   the same 2048-byte buffered reading through the same
//               VwBlockFile, one indirect call per byte to the same
//               SOCharOut routine and nothing else: what no reader of the
//               contract can beat.  "floor" keeps the moving fields of
//               its handle in registers; "floor/stored" also writes them
//               to the handle before every call (the handle exact at each
//               output call, as the filter must keep it); "floor/in_handle"
//               keeps them in the handle only, loaded and stored at every
//               byte.
//   reread/...  one chunk read again from its saved position and save area
//               (VwSetData, VwStreamSeek, VwStreamRead) near the start and
//               near the end of a 256 MiB document.  "/1" re-reads one
//               plain paragraph of the same length at either end, "/256"
//               cycles through 256 chunks at either end.
//
// Two binaries are built from this file: spt-bench, with the filter
// compiled in beside the floor loop, which the ratios to the floor come
// from, and spt-bench-shared, with the filter loaded as libvs_spt.so, as a
// host loads it (see bench/CMakeLists.txt for why the two differ).
//
// Options: those of Google Benchmark, and --spt-mib=N, which makes both
// documents N MiB (for a profiler; the figures are for the sizes above).
//
// After the runs a summary gives MB/s (10^6 bytes per second; the median
// when --benchmark_repetitions is given) and the ratios, and repeats them
// as "RESULT name value" lines for scripts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "document.h"
#include "memory_file.h"
#include "sink.h"
#include "vs_spt.h"

namespace spt_bench {

namespace {

constexpr size_t kMiB = size_t(1) << 20;
// Sizes of the two documents; --spt-mib=N makes both N MiB, for a smaller
// run under a profiler.
size_t kFilterDocument = 64 * kMiB;
size_t kReReadDocument = 256 * kMiB;

const std::vector<uint8_t> &document(size_t size, bool alignedFields) {
    static std::map<std::pair<size_t, bool>, std::vector<uint8_t>> cache;
    auto &doc = cache[{size, alignedFields}];
    if (doc.empty()) doc = make_document(size, kDocumentSeed, DocumentShape{alignedFields});
    return doc;
}

void set_rates(benchmark::State &state, uint64_t bytesPerIteration) {
    state.SetBytesProcessed(int64_t(state.iterations() * bytesPerIteration));
    state.counters["MB/s"] = benchmark::Counter(double(bytesPerIteration) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// One open document, as a viewer holds it.
class Session {
public:
    Session(const std::vector<uint8_t> &doc, VwWord breakAnswer) :
        memory_(doc.data(), doc.size()), proc_(VwAllocProc()) {
        sink_.breakAnswer = breakAnswer;
        if (!proc_) return;
        VwLocalUp(memory_.object(), &file_, proc_);
        if (!file_) return;
        install_sink(proc_, &sink_);
        FileInfoRec info;
        VwStreamOpen(0, 0, 0, &info, proc_);
        VwStreamSection(file_, proc_);
    }
    ~Session() {
        if (file_) {
            VwBlockFile *host = nullptr;
            VwLocalDown(file_, &host, proc_);
        }
        if (proc_) VwFreeProc(proc_);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool ok() const { return file_ != nullptr; }
    SptProc *proc() { return proc_; }
    VwCharFile *file() { return file_; }
    Sink &sink() { return sink_; }

    // Reads chunk after chunk to the end, recording each chunk's start and
    // save area as a viewer does.  Returns the number of chunks.
    uint64_t read_all() {
        uint64_t chunks = 0;
        unsigned char save[VW_SAVE_SIZE];
        while (!sink_.atEnd) {
            VwStreamTell(file_, proc_);
            VwGetData(save, proc_);
            VwStreamRead(file_, proc_);
            ++chunks;
        }
        benchmark::DoNotOptimize(save);
        return chunks;
    }

private:
    MemoryFile memory_;
    SptProc *proc_ = nullptr;
    VwCharFile *file_ = nullptr;
    Sink sink_;
};

// --- (a) the filter alone -------------------------------------------------

void filter_alone(benchmark::State &state, VwWord breakAnswer, bool alignedFields) {
    const auto &doc = document(kFilterDocument, alignedFields);
    uint64_t chunks = 0;
    for (auto _ : state) {
        Session session(doc, breakAnswer);
        if (!session.ok()) {
            state.SkipWithError("the filter could not open the document");
            return;
        }
        chunks = session.read_all();
        if (uint32_t(VwCharTell(session.file())) < doc.size()) {
            state.SkipWithError("the filter stopped before the end of the document");
            return;
        }
        benchmark::DoNotOptimize(session.sink().sum);
    }
    set_rates(state, doc.size());
    state.counters["chunks"] = double(chunks);
}

// --- (b) the floor of the contract ----------------------------------------

// The filter's handle, field for field.
struct FloorBuffer {
    int16_t remaining;
    uint32_t validBytes;
    uint32_t bufferPos;
    uint8_t buffer[VW_CHAR_BUFFER_SIZE];
    uint8_t *readPtr;
    VwBlockFile *blockFile;
};

// The refill of the contract: position check with tell, seek only when the
// host file stands elsewhere, one read of 2048 bytes.
__attribute__((noinline)) int floor_refill(FloorBuffer *f) {
    f->bufferPos += f->validBytes;
    VwBlockFile *host = f->blockFile;
    VwWord at = 0;
    if (host->tell(host, &at) != 0 || uint32_t(at) != f->bufferPos)
        host->seek(host, 0, VwWord(f->bufferPos));
    VwWord count = 0;
    uint32_t got = host->read(host, f->buffer, VW_CHAR_BUFFER_SIZE, &count) == 0 ? uint32_t(count)
                                                                                 : 0;
    if (got > VW_CHAR_BUFFER_SIZE) got = VW_CHAR_BUFFER_SIZE;
    f->validBytes = got;
    if (got == 0) return -1;
    f->remaining = int16_t(got - 1);
    f->readPtr = f->buffer + 1;
    return f->buffer[0];
}

using CharOut = VwWord (*)(VwWord, VwWord, VwWord);

// Read through a volatile pointer: the compiler cannot know the routine and
// must make a real indirect call for every byte.
CharOut volatile g_floor_routine = &sink_char_out;
// The handle of the in_handle loop is published here, so the compiler must
// assume that the routine may read or write it.
FloorBuffer *volatile g_floor_handle = nullptr;

enum class Fields { Locals, Stored, InHandle };

// Out of line, so a profiler shows the loop on its own.
template <Fields K>
__attribute__((noinline)) void floor_loop(FloorBuffer *f, CharOut routine, VwWord user1,
                                          VwWord user2) {
    if constexpr (K == Fields::InHandle) {
        g_floor_handle = f;
        for (;;) {
            int b;
            if (--f->remaining >= 0) b = *f->readPtr++;
            else b = floor_refill(f);
            if (b < 0) return;
            routine(b, user1, user2);
        }
    } else {
        g_floor_handle = f;
        int16_t remaining = f->remaining;
        uint8_t *p = f->readPtr;
        for (;;) {
            int b;
            if (--remaining >= 0) {
                b = *p++;
            } else {
                f->remaining = remaining;
                f->readPtr = p;
                b = floor_refill(f);
                remaining = f->remaining;
                p = f->readPtr;
            }
            if (b < 0) return;
            if constexpr (K == Fields::Stored) {
                f->remaining = remaining;
                f->readPtr = p;
            }
            routine(b, user1, user2);
        }
    }
}

template <Fields K>
void floor_bench(benchmark::State &state) {
    const auto &doc = document(kFilterDocument, true);
    uint64_t expected = 0;
    for (uint8_t b : doc) expected += b;
    auto buffer = std::make_unique<FloorBuffer>();
    for (auto _ : state) {
        MemoryFile memory(doc.data(), doc.size());
        Sink sink;
        FloorBuffer *f = buffer.get();
        f->remaining = 0;
        f->validBytes = 0;
        f->bufferPos = 0;
        f->readPtr = nullptr;
        f->blockFile = memory.object();
        floor_loop<K>(f, g_floor_routine, reinterpret_cast<VwWord>(&sink), 0);
        if (sink.sum != expected) {
            state.SkipWithError("the floor loop did not take every byte once");
            return;
        }
        benchmark::DoNotOptimize(sink.sum);
    }
    set_rates(state, doc.size());
}

// --- (d) re-reading a chunk ------------------------------------------------

struct ChunkMark {
    uint32_t pos = 0;
    uint32_t length = 0;
    bool plain = false;  // no ruler record, aligned field or hidden text
    unsigned char save[VW_SAVE_SIZE];
};

struct ChunkIndex {
    const std::vector<uint8_t> *doc = nullptr;
    std::vector<ChunkMark> marks;
};

const ChunkIndex &chunk_index() {
    static ChunkIndex index;
    if (!index.doc) {
        index.doc = &document(kReReadDocument, true);
        const auto &doc = *index.doc;
        Session session(doc, 1);
        while (session.ok() && !session.sink().atEnd) {
            ChunkMark mark;
            VwStreamTell(session.file(), session.proc());
            VwGetData(mark.save, session.proc());
            std::memcpy(&mark.pos, mark.save, sizeof mark.pos);  // chunkPos
            VwStreamRead(session.file(), session.proc());
            const uint32_t end = std::min<uint32_t>(uint32_t(VwCharTell(session.file())),
                                                    uint32_t(doc.size()));
            mark.length = end - mark.pos;
            const auto first = doc.begin() + mark.pos, last = doc.begin() + end;
            mark.plain = std::find_if(first, last, [](uint8_t b) {
                             return b == 0x06 || b == 0x0B || b == 0x0F;
                         }) == last;
            index.marks.push_back(mark);
        }
    }
    return index;
}

// The chunks to re-read: `window` plain paragraphs from the start (after
// the opening ruler) or from the end (before the last chunk).  A window of
// one takes at the end the last plain paragraph of the same length as the
// one at the start.
std::vector<const ChunkMark *> pick_chunks(const ChunkIndex &index, bool atEnd, size_t window) {
    std::vector<const ChunkMark *> picked;
    const auto &marks = index.marks;
    if (marks.size() < 4) return picked;
    const size_t n = marks.size();
    size_t startOne = 1;
    while (startOne < n && !(marks[startOne].plain && marks[startOne].length >= 200)) ++startOne;
    if (window == 1) {
        if (startOne >= n) return picked;
        if (!atEnd) {
            picked.push_back(&marks[startOne]);
        } else {
            for (size_t i = n - 2; i > startOne; --i)
                if (marks[i].plain && marks[i].length == marks[startOne].length) {
                    picked.push_back(&marks[i]);
                    break;
                }
        }
        return picked;
    }
    if (!atEnd) {
        for (size_t i = 1; i < n && picked.size() < window; ++i)
            if (marks[i].plain) picked.push_back(&marks[i]);
    } else {
        for (size_t i = n - 2; i > 0 && picked.size() < window; --i)
            if (marks[i].plain) picked.push_back(&marks[i]);
        std::reverse(picked.begin(), picked.end());
    }
    return picked;
}

void reread(benchmark::State &state, bool atEnd) {
    const ChunkIndex &index = chunk_index();
    const auto chunks = pick_chunks(index, atEnd, size_t(state.range(0)));
    if (chunks.empty()) {
        state.SkipWithError("no chunk to re-read");
        return;
    }
    Session session(*index.doc, 1);
    if (!session.ok()) {
        state.SkipWithError("the filter could not open the document");
        return;
    }
    uint64_t bytes = 0;
    size_t next = 0;
    for (auto _ : state) {
        const ChunkMark &mark = *chunks[next];
        if (++next == chunks.size()) next = 0;
        VwSetData(mark.save, session.proc());
        VwStreamSeek(session.file(), session.proc());
        VwStreamRead(session.file(), session.proc());
        bytes += mark.length;
    }
    benchmark::DoNotOptimize(session.sink().sum);
    state.SetBytesProcessed(int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["offset"] = double(chunks.front()->pos);
    state.counters["chunk_bytes"] = double(bytes) / double(state.iterations());
}

// --- summary ---------------------------------------------------------------

// Prints what the console reporter prints and keeps, for each benchmark,
// the MB/s and the time per iteration (the median of repetitions if any).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    struct Figure {
        double mbps = 0;
        double time = 0;  // per iteration, in the benchmark's time unit
        std::string unit;
        bool fromMedian = false;
    };

    // Colours only on a terminal.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            Figure &f = figures_[run.run_name.str()];
            if (f.fromMedian && !median) continue;
            auto it = run.counters.find("MB/s");
            f.mbps = it == run.counters.end() ? 0 : double(it->second);
            f.time = run.GetAdjustedRealTime();
            f.unit = benchmark::GetTimeUnitString(run.time_unit);
            f.fromMedian = median;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const Figure *find(const std::string &name) const {
        auto it = figures_.find(name);
        return it == figures_.end() ? nullptr : &it->second;
    }

    void print_summary() const {
        std::printf("\nSummary (MB = 10^6 bytes)\n");
        const Figure *floor = find("floor");
        for (const auto &[name, f] : figures_) {
            if (name.rfind("reread/", 0) == 0) continue;
            std::printf("  %-30s %9.1f MB/s", name.c_str(), f.mbps);
            if (floor && floor->mbps > 0 && name != "floor")
                std::printf("   %.3f of the floor", f.mbps / floor->mbps);
            std::printf("\n");
        }
        for (const char *w : {"1", "256"}) {
            const Figure *start = find(std::string("reread/start/") + w);
            const Figure *end = find(std::string("reread/end/") + w);
            if (!start || !end || start->time <= 0) continue;
            std::printf(
                "  re-read, %3s chunk(s): start %.3f %s, end %.3f %s per chunk, end/start %.3f\n",
                w, start->time, start->unit.c_str(), end->time, end->unit.c_str(),
                end->time / start->time);
        }
        auto result = [&](const char *key, const char *name, bool time) {
            if (const Figure *f = find(name))
                std::printf("RESULT %s %.6g\n", key, time ? f->time : f->mbps);
        };
        result("filter_mbps", "filter/paragraphs", false);
        result("filter_one_chunk_mbps", "filter/one_chunk", false);
        result("filter_no_fields_mbps", "filter/paragraphs/no_fields", false);
        result("filter_one_chunk_no_fields_mbps", "filter/one_chunk/no_fields", false);
        result("floor_mbps", "floor", false);
        result("floor_stored_mbps", "floor/stored", false);
        result("floor_in_handle_mbps", "floor/in_handle", false);
        const Figure *filter = find("filter/paragraphs");
        if (filter && floor && floor->mbps > 0)
            std::printf("RESULT ratio_filter_floor %.4f\n", filter->mbps / floor->mbps);
        const Figure *oneChunk = find("filter/one_chunk");
        const Figure *stored = find("floor/stored");
        if (oneChunk && floor && floor->mbps > 0)
            std::printf("RESULT ratio_one_chunk_floor %.4f\n", oneChunk->mbps / floor->mbps);
        if (oneChunk && stored && stored->mbps > 0)
            std::printf("RESULT ratio_one_chunk_floor_stored %.4f\n",
                        oneChunk->mbps / stored->mbps);
        for (const char *w : {"1", "256"}) {
            const Figure *start = find(std::string("reread/start/") + w);
            const Figure *end = find(std::string("reread/end/") + w);
            if (!start || !end || start->time <= 0) continue;
            std::printf("RESULT reread_%s_start_%s %.6g\n", w, start->unit.c_str(), start->time);
            std::printf("RESULT reread_%s_end_%s %.6g\n", w, end->unit.c_str(), end->time);
            std::printf("RESULT reread_%s_end_over_start %.4f\n", w, end->time / start->time);
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, Figure> figures_;
};

void register_benchmarks() {
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("filter/paragraphs", filter_alone, VwWord(1), true)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("filter/one_chunk", filter_alone, VwWord(0), true)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("filter/paragraphs/no_fields", filter_alone, VwWord(1), false)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("filter/one_chunk/no_fields", filter_alone, VwWord(0), false)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("floor", floor_bench<Fields::Locals>)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("floor/stored", floor_bench<Fields::Stored>)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("floor/in_handle", floor_bench<Fields::InHandle>)
        ->Unit(benchmark::kMillisecond);
    for (bool atEnd : {false, true})
        for (int window : {1, 256})
            RegisterBenchmark(atEnd ? "reread/end" : "reread/start", reread, atEnd)
                ->Arg(window)
                ->Unit(benchmark::kMicrosecond);
}

}  // namespace

}  // namespace spt_bench

int main(int argc, char **argv) {
    // Our own option, taken out before the library sees the arguments.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--spt-mib=", 10) == 0) {
            const long mib = std::atol(argv[i] + 10);
            if (mib < 1 || mib > 4095) {
                std::fprintf(stderr, "spt-bench: %s: give 1 to 4095 MiB\n", argv[i]);
                return 2;
            }
            spt_bench::kFilterDocument = spt_bench::kReReadDocument = size_t(mib) * spt_bench::kMiB;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    spt_bench::register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    spt_bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
