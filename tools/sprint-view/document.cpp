#include "document.h"

#include <algorithm>
#include <cstdio>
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

// A window holds whole chunks: at least one, and then chunks up to about
// kWindowBytes of the document or kWindowChunks chunks, which is a few
// screens of text.
constexpr uint64_t kWindowBytes = 32 * 1024;
constexpr uint32_t kWindowChunks = 400;
// The index thread wakes waiting requests every so many chunks.
constexpr uint32_t kNotifyEvery = 2048;
// A search answers within about this time, with a hit or where to go on.
constexpr std::chrono::milliseconds kFindBudget{1500};
constexpr uint32_t kFindBlock = 1024;  // entries read at a time

}  // namespace

struct Document::Generation {
    uint64_t opening = 0;  // 1 for the first opening of the file, ...
    sc::FileIdentity id;
    std::unique_ptr<sc::ChunkIndex> index;
    bool cached = false;

    std::mutex lock;
    std::condition_variable moved;  // the index grew, or is done
    uint64_t last_start = 0;        // position of the last chunk indexed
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
    void build(const std::string &path, const sc::Filter &filter);
};

// The index thread: the document from its start, each chunk's entry
// appended as it comes.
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
    uint32_t since = 0;
    ok = ok && session.read_document(
                   nullptr,
                   [&](const sc::ChunkEntry &e, uint32_t) {
                       if (!index->append(e)) {
                           failure = "cannot write the chunk index";
                           return false;
                       }
                       if (++since == kNotifyEvery) {
                           since = 0;
                           std::lock_guard<std::mutex> hold(lock);
                           last_start = e.save.chunkPos;
                           moved.notify_all();
                       }
                       return !stop.load(std::memory_order_relaxed);
                   },
                   &failure);
    ok = ok && failure.empty();
    if (ok && !stop) {
        std::string why;
        if (!index->finish(&why))
            std::fprintf(stderr, "sprint-view: %s: %s\n", path.c_str(), why.c_str());
    }
    std::lock_guard<std::mutex> hold(lock);
    if (!ok && !stop) error = failure;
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
            } else {
                g->index = sc::ChunkIndex::create(settings_.cache_dir, g->id, &failure);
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
    p.chunks = g->index->count();
    p.cached = g->cached;
    std::lock_guard<std::mutex> hold(g->lock);
    p.complete = g->done && g->error.empty();
    p.indexed_bytes = g->done ? p.size : g->last_start;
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
};

}  // namespace

Answer Document::chunks(const Window &w, std::string *json, std::string *error) {
    auto g = current(true, error);
    if (g == nullptr) return Answer::failed;
    const auto deadline = Clock::now() + kWait;
    sc::ChunkIndex &index = *g->index;

    // The first chunk of the window, once the index has passed it.
    uint32_t first = 0;
    bool ready = true;
    if (w.from == Window::From::position) {
        uint64_t position = g->id.size == 0 ? 0 : std::min<uint64_t>(w.value, g->id.size - 1);
        ready = g->wait([&] { return g->last_start > position; }, deadline);
        if (ready && !index.find(uint32_t(position), &first)) {
            if (index.count() == 0) first = 0;
        }
    } else {
        if (w.value > UINT32_MAX) {
            *error = "no such chunk";
            return Answer::failed;
        }
        first = uint32_t(w.value);
        uint32_t need = w.from == Window::From::chunk ? first : first - (first > 0);
        ready = g->wait([&] { return index.count() > need; }, deadline);
    }
    {
        std::lock_guard<std::mutex> hold(g->lock);
        if (!g->error.empty()) {
            *error = g->error;
            return Answer::failed;
        }
    }
    if (!ready) return Answer::pending;

    bool complete;
    {
        std::lock_guard<std::mutex> hold(g->lock);
        complete = g->done;
    }
    const uint32_t count = index.count();
    // The chunks of the window, in order: their numbers are first ...
    // first + entries.size() - 1.
    std::vector<sc::ChunkEntry> entries;
    if (w.from != Window::From::before) {
        if (first >= count) {
            if (complete) {
                *error = "no chunk " + std::to_string(first) + ": the document has " +
                         std::to_string(count);
                return Answer::failed;
            }
            return Answer::pending;
        }
        entries.resize(kWindowChunks);
        entries.resize(index.get(first, kWindowChunks, entries.data()));
        size_t keep = 1;
        while (keep < entries.size() &&
               entries[keep].save.chunkPos - entries[0].save.chunkPos < kWindowBytes)
            ++keep;
        entries.resize(std::min(keep, entries.size()));
    }
    // Before the chunk: those before it, and so too for a window at a place
    // that the document ends within less than a window from, so that a
    // screen at the end is one answer, as anywhere else.
    const uint64_t after = entries.empty() ? 0 : g->id.size - entries[0].save.chunkPos;
    const bool near_end = w.from == Window::From::position && complete &&
                          first + entries.size() == count && after < kWindowBytes;
    if (w.from == Window::From::before || near_end) {
        uint64_t end = entries.empty() ? 0 : entries[0].save.chunkPos;
        if (w.from == Window::From::before) {
            first = std::min(first, count);
            sc::ChunkEntry e;
            end = first < count && index.get(first, &e) ? e.save.chunkPos : g->id.size;
        }
        const uint64_t want = kWindowBytes - (w.from == Window::From::before ? 0 : after);
        const uint32_t from = first > kWindowChunks ? first - kWindowChunks : 0;
        std::vector<sc::ChunkEntry> before(first - from);
        if (index.get(from, first - from, before.data()) != before.size()) before.clear();
        size_t take = 0;
        while (take < before.size() && end - before[before.size() - 1 - take].save.chunkPos < want)
            ++take;
        if (take < before.size()) ++take;  // the one that fills the window
        entries.insert(entries.begin(), before.end() - ptrdiff_t(take), before.end());
        first -= uint32_t(take);
    }

    Reading reading;
    if (!entries.empty() && !reading.open(path_, *settings_.filter, g->id, error))
        return Answer::failed;
    sc::RenderOptions options;
    options.hidden = w.hidden;
    options.font = settings_.font;
    options.fragment = true;
    std::string html;
    json->assign("{");
    // Which opening of the file the chunks come from: the page starts its
    // window again when the file has changed under it.
    json_number(*json, "opening", g->opening);
    json_number(*json, "size", g->id.size);
    json_number(*json, "count", count);
    json_bool(*json, "complete", complete);
    json_number(*json, "first", first);
    json_bool(*json, "last", complete && first + entries.size() == count);
    json_key(*json, "chunks");
    *json += '[';
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint32_t n = first + uint32_t(i);
        html.clear();
        {
            sc::Output out{sc::Output::InMemory{}};
            sc::Decoder decoder(settings_.encoding);
            sc::RenderContext context{out, decoder, options};
            auto renderer = sc::make_html_renderer(context);
            renderer->begin_document(sc::DocumentInfo{path_, name_, g->id.size, true});
            bool ok = reading.session->read_chunk(entries[i], n, *renderer, error);
            renderer->end_document();
            out.flush();
            if (!ok) return Answer::failed;
            html.assign(out.memory());
        }
        if (i > 0) *json += ',';
        *json += '{';
        json_number(*json, "n", n);
        json_number(*json, "p", entries[i].save.chunkPos);
        json_string(*json, "html", html);
        *json += '}';
    }
    *json += "]}";
    return Answer::ok;
}

Answer Document::find(const FindRequest &r, std::string *json, std::string *error) {
    auto g = current(true, error);
    if (g == nullptr) return Answer::failed;
    const auto deadline = Clock::now() + kFindBudget;
    sc::ChunkIndex &index = *g->index;
    Reading reading;
    if (!reading.open(path_, *settings_.filter, g->id, error)) return Answer::failed;
    std::string query = r.query;
    fold_case(query);
    sc::Decoder decoder(settings_.encoding);
    FindRenderer finder(query, decoder, r.hidden);

    auto answer_hit = [&](uint32_t n, const sc::ChunkEntry &e, uint32_t k) {
        json->assign("{\"hit\":{");
        json_number(*json, "n", n);
        json_number(*json, "p", e.save.chunkPos);
        json_number(*json, "k", k);
        *json += "}}";
        return Answer::ok;
    };
    auto answer_next = [&](uint32_t n) {
        json->assign("{");
        json_number(*json, "next", n);
        *json += '}';
        return Answer::ok;
    };
    auto answer_done = [&] {
        json->assign("{\"done\":true}");
        return Answer::ok;
    };

    // Entries are read a block at a time: block[0] is entry block_first.
    std::vector<sc::ChunkEntry> block(kFindBlock);
    uint32_t block_first = 0, block_count = 0;
    uint32_t n = r.chunk;
    for (;;) {
        if (!g->wait([&] { return index.count() > n; },
                     r.forward ? deadline : Clock::now() + kWait)) {
            return r.forward ? answer_next(n) : Answer::pending;
        }
        if (n >= index.count()) {
            std::lock_guard<std::mutex> hold(g->lock);
            if (!g->error.empty()) {
                *error = g->error;
                return Answer::failed;
            }
            if (r.forward) return answer_done();
            *error = "no chunk " + std::to_string(n);
            return Answer::failed;
        }
        if (n < block_first || n - block_first >= block_count) {
            block_first = r.forward || n < kFindBlock ? n : n - (kFindBlock - 1);
            block_count = index.get(block_first, kFindBlock, block.data());
            if (n - block_first >= block_count) {
                *error = "cannot read the chunk index";
                return Answer::failed;
            }
        }
        const sc::ChunkEntry &e = block[n - block_first];
        if (!reading.session->read_chunk(e, n, finder, error)) return Answer::failed;
        const uint32_t hits = finder.hits();
        if (r.forward) {
            const uint32_t from = n == r.chunk ? r.skip : 0;
            if (hits > from) return answer_hit(n, e, from);
            if (n == UINT32_MAX) return answer_done();
            ++n;
        } else {
            const uint32_t below = n == r.chunk ? std::min(hits, r.skip) : hits;
            if (below > 0) return answer_hit(n, e, below - 1);
            if (n == 0) return answer_done();
            --n;
        }
        if (Clock::now() >= deadline) return answer_next(r.forward ? n : n + 1);
    }
}

}  // namespace sv
