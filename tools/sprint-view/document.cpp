// SPDX-License-Identifier: Apache-2.0
#include "document.h"

#include <algorithm>
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>
#include <functional>
#include <vector>

#include "convert.h"
#include "find.h"
#include "host.h"
#include "input.h"
#include "json.h"
#include "output.h"

namespace sv {

namespace {

using Clock = std::chrono::steady_clock;

// A window holds pieces (a chunk, or about kPiece bytes of a longer one):
// at least one, and then up to about kWindowBytes of the document or
// kWindowPieces pieces, which is a few screens of text.
constexpr uint64_t kWindowBytes = 32 * 1024;
constexpr uint32_t kWindowPieces = 400;
constexpr uint64_t kPiece = 16 * 1024;
// Where a cut is tried, in kPiece from the piece's start: one that is
// not clean is tried again further on, as far as 1 MiB.
constexpr uint64_t kCutTries[] = {1, 2, 3, 4, 8, 16, 32, 64};
// The index thread wakes waiting requests every so many bytes.
constexpr uint64_t kNotifyBytes = 4 << 20;
// The index reads on to the next point's chunk start with its input cut
// this far past that point's place.
constexpr uint64_t kReadOnBeyond = 32 * 1024;
// A place this close past the index is waited for (the index thread
// reads it within some 30 ms); one further is shown at once, not exactly.
constexpr uint64_t kNearBytes = 16 << 20;
constexpr std::chrono::milliseconds kNearWait{300};
// A paragraph start is looked for this far back from a place not indexed.
constexpr uint64_t kLookBack = 64 * 1024;
// A search answers within about this time, with a hit or where to go on;
// backward, it reads blocks of this size.
constexpr std::chrono::milliseconds kFindBudget{1000};
constexpr uint64_t kFindRange = 4 << 20;  // bytes a thread searches at a time
constexpr size_t kFindThreads = 8;
constexpr uint8_t kParagraphEnd = 0x0D;

// Where to cut a reading about `at`: the first place from there whose
// byte before is a plain character (UINT64_MAX: no cut, past the end).
uint64_t cut_near(sc::Input &input, uint64_t at) {
    constexpr uint8_t kLineFeed = 0x0A;
    for (uint64_t c = at; c < input.size() && c < at + 256; ++c) {
        int b = input.byte_at(c - 1);
        if ((b >= 0x20 && b < 0x80) || b == kLineFeed) return c;
    }
    return at < input.size() ? at : UINT64_MAX;
}

// A cut at `cut` after `from` moved past the ruler record it lies in, if
// it does: a reading started inside the record would take the rest of it
// for text.  UINT64_MAX: the record runs to the end of the file.
uint64_t past_ruler(sc::Input &input, uint64_t from, uint64_t cut) {
    constexpr uint8_t kRuler = 0x0B, kLineFeed = 0x0A;
    int64_t ruler = -1;
    for (int64_t p = input.find_either(from, kRuler, kRuler, cut); p >= 0;
         p = input.find_either(uint64_t(p) + 1, kRuler, kRuler, cut))
        ruler = p;
    if (ruler < 0) return cut;
    const int64_t end = input.find_either(uint64_t(ruler) + 1, kLineFeed, kLineFeed);
    if (end >= 0 && uint64_t(end) < cut) return cut;  // the record ends before it
    return end >= 0 && uint64_t(end) + 1 < input.size() ? uint64_t(end) + 1 : UINT64_MAX;
}

// One piece from boundary b: to the end of its chunk or to the next clean
// cut, through the renderer that renderer() gives (null: none).  A cut
// that is not clean is tried again further on (kCutTries), else the last
// tried is taken (past the ruler record it lies in, if it does).  The piece is then read again up
// to where it ends, through a renderer that renderer() gives anew (the first has seen a reading
// that is not used).
using MakeRenderer = std::function<sc::Renderer *()>;
sc::Session::Step piece(sc::Session &session, sc::Input &input, const sc::ReadPoint &b,
                        const MakeRenderer &renderer, sc::ReadPoint *next, std::string *error) {
    using Step = sc::Session::Step;
    using Cut = sc::Session::Cut;
    uint64_t cut = cut_near(input, b.position() + kCutTries[0] * kPiece);
    sc::Renderer *r = renderer ? renderer() : nullptr;
    Step step = session.read_step(b, cut, r, next, error);
    if (step != Step::cut || session.judge_cut(b, *next) == Cut::exact) return step;
    // Found without the renderer, then read with it up to that end: the
    // first exact cut further on, else none (to the chunk's end).
    uint64_t end = UINT64_MAX, last = UINT64_MAX;
    for (size_t t = 1; t < std::size(kCutTries) && end == UINT64_MAX; ++t) {
        cut = cut_near(input, b.position() + kCutTries[t] * kPiece);
        step = session.read_step(b, cut, nullptr, next, error);
        if (step == Step::failed) return step;
        if (step != Step::cut) break;
        last = next->position();
        if (session.judge_cut(b, *next) == Cut::exact) end = next->position();
    }
    // With no cut that a start can take up exactly within 1 MiB, still a
    // cut: a piece bounded in bytes matters more than the rare state it may
    // not carry (docs/viewer.md).
    if (step == Step::cut && end == UINT64_MAX) end = past_ruler(input, b.position(), last);
    if (r == nullptr && step != Step::cut) return step;
    return session.read_step(b, end, r != nullptr ? renderer() : nullptr, next, error);
}

// The threads that search for find, started once: threads made afresh for
// every search would each take memory of their own from the allocator,
// which it keeps.
class FindPool {
public:
    // Made once and never destroyed: its threads wait on it until the
    // program ends.
    static FindPool &instance() {
        static FindPool *pool = new FindPool;
        return *pool;
    }
    // Runs work(0) .. work(n - 1), one here and the rest on the pool's
    // threads, and returns when all are done.
    void run(size_t n, const std::function<void(size_t)> &work) {
        std::mutex done_lock;
        std::condition_variable done;
        size_t left = n - 1;
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (size_t i = 1; i < n; ++i)
                tasks_.push_back([&, i] {
                    work(i);
                    std::lock_guard<std::mutex> hold_done(done_lock);
                    if (--left == 0) done.notify_all();
                });
        }
        ready_.notify_all();
        work(0);
        std::unique_lock<std::mutex> hold(done_lock);
        done.wait(hold, [&] { return left == 0; });
    }

private:
    FindPool() {
        for (size_t i = 1; i < kFindThreads; ++i) std::thread([this] { loop(); }).detach();
    }
    [[noreturn]] void loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> hold(lock_);
                ready_.wait(hold, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace

struct Document::Generation {
    uint64_t opening = 0;  // 1 for the first opening of the file, ...
    sc::FileIdentity id;
    std::unique_ptr<sc::ChunkIndex> index;
    bool cached = false;
    bool memory_only = false;

    std::mutex lock;
    std::condition_variable moved;  // the index grew, or is done
    uint64_t reached = 0;           // the index thread has read up to here
    uint32_t chunks = 0;            // chunks it has passed
    bool done = false;
    std::string error;
    std::atomic<bool> stop{false};
    std::thread thread;

    ~Generation() {
        stop = true;
        if (thread.joinable()) thread.join();
    }

    // Waits until ready() holds, the index is done, or the deadline.
    template <class Ready>
    bool wait(Ready ready, Clock::time_point deadline) {
        std::unique_lock<std::mutex> hold(lock);
        return moved.wait_until(hold, deadline, [&] { return done || ready(); });
    }
    uint64_t indexed() {
        std::lock_guard<std::mutex> hold(lock);
        return done && error.empty() ? id.size : reached;
    }
    void build(const std::string &path, const sc::Filter &filter);
};

// Said once per run: the cache cannot be written.
std::atomic<bool> g_cache_reported{false};

// SPRINT_VIEW_FIND_PIECES set: find searches every range piece after
// piece, without the reading that clears a range at once (for the tests,
// which compare the two).
const bool g_find_by_pieces = std::getenv("SPRINT_VIEW_FIND_PIECES") != nullptr;

// The index thread: the document from its start, piece after piece; a
// point kept every ChunkIndex::kSpacing bytes.
void Document::Generation::build(const std::string &path, const sc::Filter &filter) {
    std::string failure;
    sc::Input input;
    sc::FileIdentity now;
    bool ok = input.open_regular(path, &failure);
    if (ok && !(input.descriptor() >= 0 && sc::file_status(input.descriptor(), &now) &&
                now.same_file(id))) {
        failure = "the file changed while it was opened";
        ok = false;
    }
    sc::Session session(filter, input);
    ok = ok && session.open(&failure);
    sc::ReadPoint at;
    uint64_t notified = 0, kept = 0;
    if (ok) {
        at = session.start_point();
        index->add(at);
        // Reading on (Session::read_step) from a chunk start, while it
        // reaches the next point's chunk start before its cut; else, and
        // from a point inside a chunk, piece after piece up to the next
        // point.
        bool read_on = true;
        for (;;) {
            sc::ReadPoint next;
            sc::Session::Step step = sc::Session::Step::cut;
            if (read_on && !at.inside()) {
                const uint64_t until = kept + sc::ChunkIndex::kSpacing;
                step = session.read_step(at, cut_near(input, until + kReadOnBeyond), nullptr, &next,
                                         &failure, until);
                // Cut short, or ended by a chunk long enough to be cut in
                // pieces (the point may lie inside it), or the file's: the
                // pieces up to the point are read one by one.
                if (step == sc::Session::Step::cut ||
                    (step != sc::Session::Step::failed &&
                     next.position() - session.chunk_start_read() > kPiece)) {
                    read_on = false;
                    step = sc::Session::Step::cut;
                }
            }
            if (step == sc::Session::Step::cut)
                step = piece(session, input, at, {}, &next, &failure);
            if (step == sc::Session::Step::failed) {
                ok = false;
                break;
            }
            if (step == sc::Session::Step::end) {
                at = next;  // the same chunk, with the page breaks of the last piece
                break;
            }
            if (stop.load(std::memory_order_relaxed)) break;
            at = next;
            // The index keeps one point in kSpacing bytes: only those are
            // offered (the index takes its lock for each).
            if (at.position() >= kept + sc::ChunkIndex::kSpacing) {
                kept = at.position();
                index->add(at);
                read_on = true;
            }
            if (at.position() - notified >= kNotifyBytes) {
                notified = at.position();
                std::lock_guard<std::mutex> hold(lock);
                reached = at.position();
                chunks = at.chunk;
                moved.notify_all();
            }
        }
    }
    if (ok && !stop) {
        std::string why;
        if (!index->finish(at.chunk + 1, at.pages, &why)) {
            memory_only = true;
            // Without a cache folder, the start has said so.
            if (!index->path().empty() && !g_cache_reported.exchange(true))
                std::fprintf(stderr, "sprint-view: %s\n", why.c_str());
        }
    }
    std::lock_guard<std::mutex> hold(lock);
    if (!ok && !stop) error = failure;
    reached = ok ? id.size : reached;
    chunks = at.chunk + 1;
    done = true;
    moved.notify_all();
}

Document::Document(std::string path, const Settings &settings) :
    path_(std::move(path)), name_(sc::display_name(path_)), settings_(settings) {}

Document::~Document() = default;

void Document::report(const std::string &error) {
    if (error == reported_) return;
    reported_ = error;
    if (!error.empty()) std::fprintf(stderr, "sprint-view: %s: %s\n", path_.c_str(), error.c_str());
}

std::shared_ptr<Document::Generation> Document::current(bool build, std::string *error) {
    std::lock_guard<std::mutex> hold(lock_);
    auto start = [&](Generation &g) {
        if (!build || g.thread.joinable()) return;
        {
            std::lock_guard<std::mutex> hold_generation(g.lock);
            if (g.done) return;
        }
        g.thread = std::thread([g = &g, this] { g->build(path_, *settings_.filter); });
    };
    sc::Input input;
    std::string failure;
    sc::FileIdentity status;
    if (!input.open_regular(path_, &failure)) {
        failure = "cannot open it: " + failure;
    } else if (input.descriptor() < 0 || !sc::file_status(input.descriptor(), &status)) {
        failure = "not a regular file";
    } else if (generation_ != nullptr && generation_->id.same_file(status)) {
        report("");
        start(*generation_);
        // The cache file cut or damaged meanwhile is written again.
        std::string said;
        if (generation_->index->keep_file(&said))
            std::fprintf(stderr, "sprint-view: %s\n", said.c_str());
        return generation_;
    } else {
        auto g = std::make_shared<Generation>();
        g->opening = ++openings_;
        if (sc::file_identity(input.descriptor(), sc::filter_stamp(*settings_.filter), &g->id,
                              &failure)) {
            std::string why;
            g->index = sc::ChunkIndex::load(settings_.cache_dir, g->id, &why);
            g->cached = g->index != nullptr;
            if (g->cached) {
                g->done = true;
                g->reached = g->id.size;
                g->chunks = g->index->chunks();
            } else {
                g->index = sc::ChunkIndex::create(settings_.cache_dir, g->id, path_);
            }
            if (g->index != nullptr) {
                start(*g);
                generation_ = g;
                report("");
                return g;
            }
        }
    }
    generation_.reset();
    report(failure);
    *error = failure;
    return nullptr;
}

Progress Document::progress(bool build) {
    Progress p;
    std::string error;
    auto g = current(build, &error);
    if (g == nullptr) {
        p.error = error;
        return p;
    }
    p.opening = g->opening;
    p.size = g->id.size;
    p.cached = g->cached;
    p.points = g->index->points();
    std::lock_guard<std::mutex> hold(g->lock);
    p.chunks = g->chunks;
    p.complete = g->done && g->error.empty();
    p.memory_only = g->memory_only;
    p.indexed_bytes = g->done ? p.size : g->reached;
    p.error = g->error;
    if (p.complete) p.pages = g->index->page_breaks() + 1;
    return p;
}

namespace {

// A reading of the file for one request: the same file as the index's.
struct Reading {
    sc::Input input;
    std::unique_ptr<sc::Session> session;

    bool open(const std::string &path, const sc::Filter &filter, const sc::FileIdentity &id,
              std::string *error) {
        sc::FileIdentity now;
        if (!input.open_regular(path, error)) return false;
        if (input.descriptor() < 0 || !sc::file_status(input.descriptor(), &now) ||
            !now.same_file(id)) {
            *error = "the file changed; reload the page";
            return false;
        }
        session = std::make_unique<sc::Session>(filter, input);
        return session->open(error);
    }
    // From `from`, the boundaries up to the piece that holds position:
    // *b becomes its start.
    bool walk(sc::ReadPoint from, uint64_t position, sc::ReadPoint *b, std::string *error) {
        for (;;) {
            sc::ReadPoint next;
            sc::Session::Step step = piece(*session, input, from, {}, &next, error);
            if (step == sc::Session::Step::failed) return false;
            if (step == sc::Session::Step::end || next.position() > position) break;
            from = next;
        }
        *b = from;
        return true;
    }
    // From `from`, the boundaries up to the piece in which the k-th page
    // break is read (or the last piece): *b becomes its start.
    bool walk_to_page_break(sc::ReadPoint from, uint32_t k, sc::ReadPoint *b, std::string *error) {
        for (;;) {
            sc::ReadPoint next;
            sc::Session::Step step = piece(*session, input, from, {}, &next, error);
            if (step == sc::Session::Step::failed) return false;
            if (step == sc::Session::Step::end || next.pages >= k) break;
            from = next;
        }
        *b = from;
        return true;
    }
};

// The start of a reading at a place the index has not reached: after the
// last paragraph end within kLookBack before it, with the state of the
// last point indexed (what is known of the ruler and attributes).
sc::ReadPoint provisional(sc::Input &input, const sc::ReadPoint &known, uint64_t position) {
    sc::ReadPoint p = known;
    uint64_t start = position;
    for (uint64_t q = position; q > 0 && position - q < kLookBack; --q)
        if (input.byte_at(q - 1) == kParagraphEnd) {
            start = q;
            break;
        }
    if (start == position && position < input.size()) start = cut_near(input, position);
    if (start > input.size()) start = input.size();
    p.entry.save.chunkPos = uint32_t(start);
    p.entry.breaks = 0;
    p.chunk = known.chunk;
    // Not after a paragraph end: inside one, which the piece continues.
    const bool inside = start > 0 && input.byte_at(start - 1) != kParagraphEnd;
    p.chunk_start = uint32_t(start - (inside ? 1 : 0));
    return p;
}

}  // namespace

Answer Document::window(const Window &asked, std::string *json, std::string *error) {
    auto g = current(true, error);
    if (g == nullptr) return Answer::failed;
    const uint64_t size = g->id.size;
    Window w = asked;
    // A page: the window at the start of the piece in which it starts
    // (after page break number - 1), once the index has passed that break.
    bool by_page = false;
    if (w.from == Window::From::page) {
        uint32_t breaks = uint32_t(std::min<uint64_t>(w.value, UINT32_MAX) - 1);
        auto reached = [&] {
            return g->index->complete() || g->index->known_page_breaks() >= breaks;
        };
        if (!reached()) g->wait(reached, Clock::now() + kWait);
        if (!g->index->complete() && g->index->known_page_breaks() < breaks) {
            std::lock_guard<std::mutex> hold(g->lock);
            if (!g->error.empty()) {
                *error = g->error;
                return Answer::failed;
            }
            json->assign("{\"pending\":true");
            json_number(*json, "indexed", g->reached);
            json_number(*json, "size", size);
            *json += '}';
            return Answer::pending;
        }
        if (g->index->complete()) breaks = std::min(breaks, g->index->page_breaks());
        Reading reading;
        if (!reading.open(path_, *settings_.filter, g->id, error)) return Answer::failed;
        sc::ReadPoint b;
        if (!g->index->before_page_break(breaks, &b)) b = reading.session->start_point();
        if (!reading.walk_to_page_break(b, breaks, &b, error)) return Answer::failed;
        w.from = Window::From::position;
        w.value = b.position();
        by_page = true;
    }
    const uint64_t place = std::min(w.value, size);
    // The first byte the window must hold, and the byte it must reach.
    uint64_t want_from = place, want_to = UINT64_MAX;
    if (w.from == Window::From::before) {
        want_from = place > kWindowBytes ? place - kWindowBytes : 0;
        want_to = place;
    } else if (w.from == Window::From::position && size - place < kWindowBytes) {
        // A screen at the end, with the last piece (that holds `at=size`).
        want_from = size > kWindowBytes ? size - kWindowBytes : 0;
        want_to = size;
    }
    // Exact when the index has passed the place (or will in a moment).
    uint64_t indexed = g->indexed();
    if (want_from > indexed && want_from - indexed < kNearBytes) {
        g->wait([&] { return g->reached >= want_from; }, Clock::now() + kNearWait);
        indexed = g->indexed();
    }
    {
        std::lock_guard<std::mutex> hold(g->lock);
        if (!g->error.empty()) {
            *error = g->error;
            return Answer::failed;
        }
    }
    const bool exact = want_from <= indexed;
    Reading reading;
    if (!reading.open(path_, *settings_.filter, g->id, error)) return Answer::failed;
    sc::ReadPoint b;
    if (!g->index->before(exact ? want_from : indexed, &b)) b = reading.session->start_point();
    if (exact) {
        if (!reading.walk(b, want_from, &b, error)) return Answer::failed;
    } else {
        b = provisional(reading.input, b, w.from == Window::From::after ? place : want_from);
    }

    sc::RenderOptions options;
    options.hidden = w.hidden;
    options.font = settings_.font;
    options.fragment = true;
    json->assign("{");
    // Which opening of the file the pieces come from: the page starts its
    // window again when the file has changed under it.
    json_number(*json, "opening", g->opening);
    json_number(*json, "size", size);
    json_number(*json, "indexed", indexed);
    json_bool(*json, "complete", indexed == size);
    json_bool(*json, "exact", exact);
    json_bool(*json, "first", b.position() == 0);
    // Pages where they are known: of the window's start, and all of them.
    if (exact) json_number(*json, "page", b.pages + 1);
    if (g->index->complete()) json_number(*json, "pages", g->index->page_breaks() + 1);
    if (by_page) json_number(*json, "at", place);
    json_key(*json, "pieces");
    *json += '[';
    const uint64_t first = b.position();
    bool last = false;
    for (uint32_t i = 0; i < kWindowPieces; ++i) {
        sc::ReadPoint next;
        sc::Session::Step step;
        // Each piece through an HTML renderer of its own, in fragment mode.
        struct Rendering {
            sc::Output out{sc::Output::InMemory{}};
            sc::Decoder decoder;
            sc::RenderContext context;
            std::unique_ptr<sc::Renderer> renderer;
            Rendering(const Settings &s, const sc::RenderOptions &o) :
                decoder(s.encoding), context{out, decoder, o},
                renderer(sc::make_html_renderer(context)) {}
        };
        std::unique_ptr<Rendering> rendering;
        auto make = [&]() -> sc::Renderer * {
            rendering = std::make_unique<Rendering>(settings_, options);
            rendering->renderer->begin_document(sc::DocumentInfo{path_, name_, size, true});
            return rendering->renderer.get();
        };
        step = piece(*reading.session, reading.input, b, make, &next, error);
        if (step == sc::Session::Step::failed) return Answer::failed;
        rendering->renderer->end_document();
        rendering->out.flush();
        const std::string html(rendering->out.memory());
        if (i > 0) *json += ',';
        *json += '{';
        json_number(*json, "p", b.position());
        json_number(*json, "e", next.position());
        json_number(*json, "n", b.chunk);
        json_bool(*json, "cont", b.inside());
        if (exact) json_number(*json, "pg", b.pages + 1);
        // The widest line its formats set (twips): the page sizes its sheet.
        json_number(*json, "w", uint64_t(std::max(reading.session->widest_read(), 0)));
        json_string(*json, "html", html);
        *json += '}';
        last = step == sc::Session::Step::end;
        if (last) break;
        b = next;
        if (want_to != UINT64_MAX ? b.position() >= want_to : b.position() - first >= kWindowBytes)
            break;
    }
    *json += ']';
    json_bool(*json, "last", last);
    *json += '}';
    return Answer::ok;
}

// Find: the part to search cut into ranges between index points, searched
// by kFindThreads threads at once, each with a reading of its own; the
// answer is the first range in the order of the search (forward: the
// first hit in it; backward: the last) all of whose predecessors are
// searched without a hit.
Answer Document::find(const FindRequest &r, std::string *json, std::string *error) {
    auto g = current(true, error);
    if (g == nullptr) return Answer::failed;
    const auto deadline = Clock::now() + kFindBudget;
    const uint64_t size = g->id.size;
    std::string query = r.query;
    fold_case(query);
    const uint64_t at = std::min(r.at, size), start = std::min(r.start, size);
    // The index must have passed what is searched (a search does not
    // guess at formatting): a moment is waited for it.
    g->wait([&] { return g->reached > at; }, std::min(deadline, Clock::now() + kNearWait));
    const uint64_t indexed = g->indexed();

    Reading first;
    if (!first.open(path_, *settings_.filter, g->id, error)) return Answer::failed;
    // A range: the pieces that start in [from, to); wrapped: after the
    // search went past the end (forward) or the start (backward); limit:
    // only the hits below it count (the piece a backward search stands on).
    struct Range {
        sc::ReadPoint from;
        uint64_t to;
        bool wrapped;
        uint32_t skip = 0;  // forward: the hits before it do not count
        uint32_t limit = UINT32_MAX;
    };
    std::vector<Range> ranges;
    bool cut_short = false;  // the index has not reached all of it
    auto add_segment = [&](sc::ReadPoint from, uint64_t to, bool wrapped, uint32_t skip) {
        if (to > indexed) {
            to = indexed;
            cut_short = true;
        }
        std::vector<Range> part;
        while (from.position() < to) {
            sc::ReadPoint next;
            if (!g->index->before(from.position() + kFindRange, &next) ||
                next.position() <= from.position() || next.position() >= to) {
                part.push_back({from, to, wrapped, skip});
                break;
            }
            part.push_back({from, next.position(), wrapped, skip});
            skip = 0;
            from = next;
        }
        if (!r.forward) std::reverse(part.begin(), part.end());
        ranges.insert(ranges.end(), part.begin(), part.end());
    };
    sc::ReadPoint origin;
    if (!g->index->before(at, &origin)) origin = first.session->start_point();
    if (!first.walk(origin, at, &origin, error)) return Answer::failed;
    const sc::ReadPoint beginning = first.session->start_point();
    if (r.forward) {
        if (!r.wrapped) add_segment(origin, size, false, r.skip);
        if (!cut_short)
            add_segment(r.wrapped ? origin : beginning, start, true, r.wrapped ? r.skip : 0);
    } else {
        if (r.skip > 0 && origin.position() == at) {
            Range own{origin, at + 1, r.wrapped};
            own.limit = r.skip;
            ranges.push_back(own);
        }
        sc::ReadPoint from = beginning;
        if (r.wrapped) {
            if (!g->index->before(start, &from)) from = beginning;
            if (!first.walk(from, start, &from, error)) return Answer::failed;
        }
        add_segment(from, at, r.wrapped, 0);
        if (!r.wrapped) {
            sc::ReadPoint s0;
            if (!g->index->before(start, &s0)) s0 = beginning;
            if (!first.walk(s0, start, &s0, error)) return Answer::failed;
            add_segment(s0, size, true, 0);
        }
    }

    struct Outcome {
        enum class State { waiting, clear, hit, failed } state = State::waiting;
        uint64_t p = 0, e = 0;
        uint32_t k = 0;
        std::string error;
    };
    // A range with no hit is known from one reading that reads on across
    // its chunk ends (few chunk starts: Session::read_step's read_on), the
    // input cut a little past its end.  Each piece of the range is then a
    // whole chunk of that reading, whose text is the piece's: no hit in the
    // reading, none in any piece.  Where it finds the text, or a chunk long
    // enough to be cut in pieces lies in the range (a piece's text is then
    // not known to be a part of this reading's), the range is searched
    // piece after piece, for the hit's piece and number.
    auto clear_by_reading_on = [&](Reading &reading, FindRenderer &finder, const Range &range) {
        sc::Session &session = *reading.session;
        const uint64_t cut = cut_near(reading.input, range.to + kReadOnBeyond);
        sc::ReadPoint b = range.from;
        std::string why;
        while (b.position() < range.to) {
            sc::ReadPoint next;
            const sc::Session::Step step = session.read_step(b, cut, &finder, &next, &why,
                                                             range.to);
            if (step == sc::Session::Step::failed || step == sc::Session::Step::cut ||
                finder.hits() > 0 || session.longest_passed() > kPiece / 2 ||
                next.position() - session.chunk_start_read() > kPiece / 2)
                return false;
            if (step == sc::Session::Step::end) break;
            b = next;
        }
        return true;
    };
    std::vector<Outcome> outcomes(ranges.size());
    std::atomic<size_t> next_range{0};
    std::atomic<size_t> first_hit{SIZE_MAX};
    auto worker = [&](Reading *reading) {
        sc::Decoder decoder(settings_.encoding);
        FindRenderer finder(query, decoder, r.hidden);
        auto make = [&]() -> sc::Renderer * { return &finder; };
        for (;;) {
            const size_t i = next_range.fetch_add(1);
            if (i >= ranges.size() || i > first_hit.load() || Clock::now() >= deadline) return;
            const Range &range = ranges[i];
            Outcome &o = outcomes[i];
            if (!g_find_by_pieces && range.limit == UINT32_MAX && !range.from.inside() &&
                clear_by_reading_on(*reading, finder, range)) {
                o.state = Outcome::State::clear;
                continue;
            }
            sc::ReadPoint b = range.from;
            bool hit = false;
            while (b.position() < range.to) {
                sc::ReadPoint next;
                sc::Session::Step step = piece(*reading->session, reading->input, b, make, &next,
                                               &o.error);
                if (step == sc::Session::Step::failed) break;
                uint32_t hits = std::min(finder.hits(), range.limit);
                const uint32_t skip = b.position() == range.from.position() ? range.skip : 0;
                if (hits > skip) {
                    hit = true;
                    o.p = b.position();
                    o.e = next.position();
                    o.k = r.forward ? skip : hits - 1;
                    if (r.forward) break;
                }
                if (step == sc::Session::Step::end) break;
                b = next;
            }
            if (!o.error.empty()) {
                o.state = Outcome::State::failed;
                return;
            }
            o.state = hit ? Outcome::State::hit : Outcome::State::clear;
            if (hit) {
                size_t seen = first_hit.load();
                while (i < seen && !first_hit.compare_exchange_weak(seen, i)) {
                }
            }
        }
    };
    const size_t threads = std::max<size_t>(1, std::min<size_t>(ranges.size(), kFindThreads));
    FindPool::instance().run(threads, [&](size_t t) {
        if (t == 0) {
            worker(&first);
            return;
        }
        Reading reading;
        std::string why;
        if (reading.open(path_, *settings_.filter, g->id, &why)) worker(&reading);
    });
    // The threads' readings (their blocks of the file, some 300 KiB each)
    // are freed: give their pages back, which the allocator would keep.
    // Not under AddressSanitizer, whose allocator serves the program: there
    // the C library's allocator is first set up by this call, on a server
    // thread, which it then counts as the main thread's arena user and
    // drops twice as threads end (an assertion, an abort at exit).
#ifndef __SANITIZE_ADDRESS__
    malloc_trim(0);
#endif

    // The answer, from the outcomes in the order of the search.
    uint64_t searched = 0;
    auto tail = [&](bool wrapped) {
        json_bool(*json, "wrapped", wrapped);
        json_number(*json, "searched", searched);
        json_number(*json, "size", size);
        *json += '}';
        return Answer::ok;
    };
    for (size_t i = 0; i < ranges.size(); ++i) {
        const Outcome &o = outcomes[i];
        const Range &range = ranges[i];
        if (o.state == Outcome::State::failed) {
            *error = o.error;
            return Answer::failed;
        }
        if (o.state == Outcome::State::hit) {
            json->assign("{\"hit\":{");
            json_number(*json, "p", o.p);
            json_number(*json, "e", o.e);
            json_number(*json, "k", o.k);
            *json += '}';
            return tail(range.wrapped);
        }
        if (o.state == Outcome::State::waiting) {
            json->assign("{");
            // Forward: go on from this range's start; backward: from its
            // end (the pieces before it).
            json_number(*json, "next", r.forward ? range.from.position() : range.to);
            return tail(range.wrapped);
        }
        searched += range.to - range.from.position();
    }
    if (cut_short) {
        json->assign("{");
        json_number(*json, "next", indexed);
        return tail(r.forward && !ranges.empty() ? ranges.back().wrapped : r.wrapped);
    }
    json->assign("{\"done\":true");
    searched = size;
    return tail(true);
}

}  // namespace sv
