#include "document.h"

#include <algorithm>
#include <cstdio>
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
// A cut that is not clean is tried again this much further, so often.
constexpr int kCutTries = 4;
// The index thread wakes waiting requests every so many bytes.
constexpr uint64_t kNotifyBytes = 4 << 20;
// A place this close past the index is waited for (the index thread
// reads it within some 30 ms); one further is shown at once, not exactly.
constexpr uint64_t kNearBytes = 16 << 20;
constexpr std::chrono::milliseconds kNearWait{300};
// A paragraph start is looked for this far back from a place not indexed.
constexpr uint64_t kLookBack = 64 * 1024;
// A search answers within about this time, with a hit or where to go on;
// backward, it reads blocks of this size.
constexpr std::chrono::milliseconds kFindBudget{1000};
constexpr uint64_t kFindBlock = 256 * 1024;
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

// One piece from boundary b: to the end of its chunk or to the next clean
// cut, through the renderer that renderer() gives (null: none).  A cut
// that is not clean is tried again further on; when none is, the piece
// runs to the chunk's end.  The piece is then read again up to where it
// ends, through a renderer that renderer() gives anew (the first has seen
// a reading that is not used).
using MakeRenderer = std::function<sc::Renderer *()>;
sc::Session::Step piece(sc::Session &session, sc::Input &input, const sc::ReadPoint &b,
                        const MakeRenderer &renderer, sc::ReadPoint *next, std::string *error) {
    using Step = sc::Session::Step;
    uint64_t cut = cut_near(input, b.position() + kPiece);
    sc::Renderer *r = renderer ? renderer() : nullptr;
    Step step = session.read_step(b, cut, r, next, error);
    if (step != Step::cut || session.clean_cut(b, *next)) return step;
    // Found without the renderer, then read with it up to that end.
    for (int t = 2; t <= kCutTries + 1; ++t) {
        cut = t > kCutTries ? UINT64_MAX : cut_near(input, b.position() + t * kPiece);
        step = session.read_step(b, cut, nullptr, next, error);
        if (step != Step::cut || session.clean_cut(b, *next)) break;
    }
    if (r == nullptr || step == Step::failed) return step;
    const uint64_t end = step == Step::cut ? next->position() : UINT64_MAX;
    return session.read_step(b, end, renderer(), next, error);
}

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
    uint64_t notified = 0;
    if (ok) {
        at = session.start_point();
        index->add(at);
        for (;;) {
            sc::ReadPoint next;
            sc::Session::Step step = piece(session, input, at, {}, &next, &failure);
            if (step == sc::Session::Step::failed) {
                ok = false;
                break;
            }
            if (step == sc::Session::Step::end || stop.load(std::memory_order_relaxed)) break;
            at = next;
            index->add(at);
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
        if (!index->finish(at.chunk + 1, &why)) {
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
    p.chunk_start = uint32_t(start);
    return p;
}

}  // namespace

Answer Document::window(const Window &w, std::string *json, std::string *error) {
    auto g = current(true, error);
    if (g == nullptr) return Answer::failed;
    const uint64_t size = g->id.size;
    const uint64_t place = std::min(w.value, size);
    // The first byte the window must hold, and the byte it must reach.
    uint64_t want_from = place, want_to = UINT64_MAX;
    if (w.from == Window::From::before) {
        want_from = place > kWindowBytes ? place - kWindowBytes : 0;
        want_to = place;
    } else if (w.from == Window::From::position && size - place < kWindowBytes) {
        want_from = size > kWindowBytes ? size - kWindowBytes : 0;  // a screen at the end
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

Answer Document::find(const FindRequest &r, std::string *json, std::string *error) {
    auto g = current(true, error);
    if (g == nullptr) return Answer::failed;
    const auto deadline = Clock::now() + kFindBudget;
    const uint64_t size = g->id.size;
    Reading reading;
    if (!reading.open(path_, *settings_.filter, g->id, error)) return Answer::failed;
    std::string query = r.query;
    fold_case(query);
    sc::Decoder decoder(settings_.encoding);
    FindRenderer finder(query, decoder, r.hidden);
    bool wrapped = r.wrapped;
    const uint64_t start = std::min(r.start, size);
    uint64_t searched = 0;

    auto tail = [&] {
        json_bool(*json, "wrapped", wrapped);
        json_number(*json, "searched", searched);
        json_number(*json, "size", size);
        *json += '}';
        return Answer::ok;
    };
    auto answer_hit = [&](uint64_t p, uint64_t e, uint32_t k) {
        json->assign("{\"hit\":{");
        json_number(*json, "p", p);
        json_number(*json, "e", e);
        json_number(*json, "k", k);
        *json += '}';
        return tail();
    };
    auto answer_next = [&](uint64_t p) {
        json->assign("{");
        json_number(*json, "next", p);
        return tail();
    };
    auto answer_done = [&] {
        json->assign("{\"done\":true");
        searched = size;
        return tail();
    };
    // The index must have passed what is searched: a search does not
    // guess at formatting.
    auto reach = [&](uint64_t position) {
        return g->wait([&] { return g->reached > position; }, deadline) || g->indexed() > position;
    };
    auto point = [&](uint64_t position, sc::ReadPoint *b) {
        if (!g->index->before(position, b)) *b = reading.session->start_point();
        return reading.walk(*b, position, b, error);
    };
    // The hits of the piece from b: its end into *next.
    auto hits_of = [&](const sc::ReadPoint &b, sc::ReadPoint *next, sc::Session::Step *step) {
        *step = piece(
            *reading.session, reading.input, b, [&]() -> sc::Renderer * { return &finder; }, next,
            error);
        return finder.hits();
    };

    if (r.forward) {
        uint64_t at = std::min(r.at, size);
        if (!reach(at)) return answer_next(at);
        sc::ReadPoint b;
        if (!point(at, &b)) return Answer::failed;
        for (;;) {
            if (wrapped && b.position() >= start) return answer_done();
            if (!reach(b.position())) return answer_next(b.position());
            sc::ReadPoint next;
            sc::Session::Step step;
            const uint32_t hits = hits_of(b, &next, &step);
            if (step == sc::Session::Step::failed) return Answer::failed;
            const uint32_t from = b.position() == r.at && !(r.wrapped != wrapped) ? r.skip : 0;
            if (hits > from) return answer_hit(b.position(), next.position(), from);
            searched += next.position() - b.position();
            if (step == sc::Session::Step::end) {
                if (wrapped || start == 0) return answer_done();
                wrapped = true;
                b = reading.session->start_point();
            } else {
                b = next;
            }
            if (Clock::now() >= deadline) return answer_next(b.position());
        }
    }
    // Backward: blocks before `end`, each read forward, the last hit kept.
    uint64_t end = std::min(r.at, size);
    bool first_block = true;
    for (;;) {
        if (wrapped && end <= start) return answer_done();
        const uint64_t from = end > kFindBlock ? end - kFindBlock : 0;
        if (!reach(end > 0 ? end - 1 : 0)) return Answer::pending;
        sc::ReadPoint b;
        if (!point(from, &b)) return Answer::failed;
        const uint64_t block_start = b.position();
        uint64_t hit_p = 0, hit_e = 0;
        uint32_t hit_k = 0;
        bool hit = false;
        // Pieces that start before end (the piece at r.at itself too, its
        // hits before skip only).
        while (b.position() < end || (first_block && b.position() == r.at && r.skip > 0)) {
            sc::ReadPoint next;
            sc::Session::Step step;
            uint32_t hits = hits_of(b, &next, &step);
            if (step == sc::Session::Step::failed) return Answer::failed;
            if (first_block && b.position() == r.at && !wrapped) hits = std::min(hits, r.skip);
            if (wrapped && b.position() < start) hits = 0;
            if (hits > 0) {
                hit = true;
                hit_p = b.position();
                hit_e = next.position();
                hit_k = hits - 1;
            }
            if (step == sc::Session::Step::end || (first_block && b.position() == r.at)) break;
            b = next;
        }
        if (hit) return answer_hit(hit_p, hit_e, hit_k);
        searched += end - block_start;
        first_block = false;
        if (block_start == 0) {
            if (wrapped || start >= size) return answer_done();
            wrapped = true;
            end = size;
            if (!reach(size - 1)) return answer_next(size);
        } else {
            end = block_start;
        }
        if (Clock::now() >= deadline) return answer_next(end);
    }
}

}  // namespace sv
