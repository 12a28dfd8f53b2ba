// SPDX-License-Identifier: Apache-2.0
// One document that the viewer serves: its file, its index, and the
// windows and hits the page asks for.
//
// Opening.  The file is opened when it is first asked for (its index is
// built from when it is first shown, not listed), and opened again
// whenever it is found changed at its path (every request looks: one stat);
// each opening is a Generation with the file's identity and its index.  A
// file that is gone, or cannot be read, is an error for the page and on
// standard error, and the viewer goes on.
//
// The index.  A cache file that matches the file (chunk_cache.h) gives the
// whole index at once.  Otherwise a thread of the Generation reads the
// document from its start with no renderer, keeping a point every
// ChunkIndex::kSpacing bytes: from a point that starts a chunk it reads on
// across the chunk ends (Session::read_step's read_on) to the first chunk
// end past the next point's place, and piece after piece where a chunk is
// long enough to be cut (the point may lie inside it), so that the points
// are those of a reading piece after piece.  Once complete the index is
// saved to the cache (or kept in memory, said once on standard error).
//
// Pieces.  A window is a run of pieces: a piece is one chunk, or about
// kPiece bytes of a longer one, cut where a reading can start again
// (Session::read_step, judge_cut).  Piece boundaries follow from the
// document alone, so the end of one piece is the start of the next in
// every answer.  Each piece is read through an HTML renderer of its own, in
// fragment mode.
//
// A place the index has not reached: one close by is waited for; one
// further on is answered at once from the last point indexed, marked not
// exact (its ruler and attributes may not be those in force there).
#ifndef SPT_VIEW_DOCUMENT_H
#define SPT_VIEW_DOCUMENT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "chunk_cache.h"
#include "encoding.h"
#include "filter.h"
#include "renderer.h"

namespace sv {

struct Settings {
    const sc::Filter *filter = nullptr;
    std::shared_ptr<const sc::Encoding> encoding;
    sc::FontChoice font = sc::FontChoice::columns;
    std::string cache_dir;  // "" : no cache
};

// What the page is told about a document (JSON object members).
struct Progress {
    uint64_t opening = 0;  // which opening of the file (1, 2, ...)
    uint64_t size = 0;
    uint32_t chunks = 0;         // indexed so far
    uint32_t points = 0;         // index points kept
    uint64_t indexed_bytes = 0;  // the document up to the index's end
    uint32_t pages = 0;          // once complete (0 before)
    bool complete = false;
    bool cached = false;       // the index came from the cache
    bool memory_only = false;  // it could not be saved there
    std::string error;         // "" : none
};

// Which pieces a window of the page shows: those from the piece that
// holds a byte position, those from a piece's end on, those before a
// piece's start, or those from the piece in which a page starts.
struct Window {
    enum class From { position, after, before, page } from = From::position;
    uint64_t value = 0;  // byte position (the page number, from 1, for page)
    bool hidden = false;
};

struct FindRequest {
    std::string query;     // UTF-8
    uint64_t at = 0;       // the start of the piece the search goes on from
    uint64_t start = 0;    // where the search began: it ends there
    uint32_t skip = 0;     // hits of that piece passed over: forward,
                           // those before skip; backward, from skip on
    bool wrapped = false;  // it has gone past the end (start) already
    bool forward = true;
    bool hidden = false;
};

enum class Answer { ok, pending, failed };

class Document {
public:
    Document(std::string path, const Settings &settings);
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    const std::string &path() const { return path_; }
    const std::string &name() const { return name_; }

    // What is known; build: and start building the index (a document
    // only listed is opened, but its index is left until it is shown).
    Progress progress(bool build);
    // The pieces of a window as a JSON object into *json; pending (with
    // *json saying how far the index is) for a page the index has not
    // reached within kWait.
    Answer window(const Window &window, std::string *json, std::string *error);
    // The next hit, as a JSON object into *json: {"hit":{...}} or, when the
    // search ran out of time first, where to go on.
    Answer find(const FindRequest &request, std::string *json, std::string *error);

    static constexpr std::chrono::milliseconds kWait{4000};

private:
    struct Generation;
    // The current opening of the file, after a look at the file at its
    // path; null with *error when it cannot be opened.
    // build: start the index thread if the index is not there yet.
    std::shared_ptr<Generation> current(bool build, std::string *error);
    void report(const std::string &error);

    const std::string path_;
    const std::string name_;
    const Settings &settings_;
    std::mutex lock_;
    std::shared_ptr<Generation> generation_;
    uint64_t openings_ = 0;
    std::string reported_;  // the last error written to stderr
};

}  // namespace sv

#endif
