// SPDX-License-Identifier: Apache-2.0
// The index of a document, and its cache file, so that a host that opens
// the document again (the viewer, sprint-convert --chunk N) reaches any
// place in it by reading forward from the point before it.
//
// Where.  $XDG_CACHE_HOME/vs_spt/ (default ~/.cache/vs_spt/), created with
// mode 0700; one file per document, named after the document's device and
// inode (a document rewritten in place keeps its cache file name, and its
// stale index is replaced there rather than left beside the new one).
//
// What a changed file is.  A cache file holds the document's identity and
// is used only when all of it matches the document as it is opened: its
// device and inode, size, modification and status-change times (in
// nanoseconds), a hash of sampled contents, and the stamp of the filter
// that built the index (chunks fall where the filter's reading puts them).
// Every write to a file moves its status-change time, which no program can
// set back (a modification time can be, with utimensat): so the times catch
// every change made through the file system.  The sampled hash (the first
// and the last 4 KiB and 62 blocks of 4 KiB spread evenly between, all of
// a file up to 256 KiB) catches what the times cannot: a file system
// with coarse times, or a deleted document whose inode was reused within
// one time step.  docs/viewer.md says what this leaves open (a write
// through a shared mapping, before the kernel sets the times).
//
// The file.  A header (magic, layout version, point size, counts, the
// identity, a checksum of the rest), the points as they lie in memory (the
// cache belongs to this machine) and the document's absolute path (to drop
// the file once the document is gone, trim_cache).  It is written under a
// temporary name and renamed into place: a reader sees a whole file or
// none, and one that fails its size or checksum is not used.
#ifndef SPT_HOST_CHUNK_CACHE_H
#define SPT_HOST_CHUNK_CACHE_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host.h"

namespace sc {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    uint64_t sample_hash = 0;   // of the sampled contents
    uint64_t filter_stamp = 0;  // of the filter that chunks the document

    bool same_file(const FileIdentity &o) const noexcept {
        return device == o.device && inode == o.inode && size == o.size &&
               modified_ns == o.modified_ns && changed_ns == o.changed_ns;
    }
    bool operator==(const FileIdentity &o) const noexcept {
        return same_file(o) && sample_hash == o.sample_hash && filter_stamp == o.filter_stamp;
    }
};

// The identity of the regular file open as fd (its status, and the hash of
// its sampled contents read with pread).  False with *error for anything
// but a regular file, or when it cannot be read.
bool file_identity(int fd, uint64_t filter_stamp, FileIdentity *identity, std::string *error);
// The status part alone (no contents read): to see whether a file open
// earlier is still the one at its path.
bool file_status(int fd, FileIdentity *identity);

// The stamp of a filter library: its build date and time.
uint64_t filter_stamp(const Filter &filter);

// The cache folder, created if need be (create) or only if it exists;
// empty when there is none to use (no $XDG_CACHE_HOME and no $HOME, or it
// cannot be created).
std::string cache_directory(bool create);

// The index of a document: a ReadPoint every kSpacing bytes or so (the
// first chunk start or clean cut at or after each multiple), from which a
// reading reaches any place by reading forward.  It is small enough to be
// held in memory whole (144 bytes per 64 KiB, about 0.2 % of the document),
// so a cache file is read once, checked, and never again.
class ChunkIndex {
public:
    static constexpr uint32_t kSpacing = 64 * 1024;

    ChunkIndex(const ChunkIndex &) = delete;
    ChunkIndex &operator=(const ChunkIndex &) = delete;

    // The complete index of the document with this identity, from its
    // cache file in dir; null when there is none, it does not match, or
    // it is damaged or cut short (*why says which, for a diagnostic).
    static std::unique_ptr<ChunkIndex> load(const std::string &dir, const FileIdentity &id,
                                            std::string *why);
    // An empty index to be built with add() and finish(), for the
    // document at path (kept in the cache file, to drop the file once the
    // document is gone).
    static std::unique_ptr<ChunkIndex> create(const std::string &dir, const FileIdentity &id,
                                              const std::string &path);

    // Building: a point, in order of position.  Kept if it lies kSpacing
    // or more past the last one kept (or is the first).
    void add(const ReadPoint &point);
    // Building: the index is complete, with this many chunks and page
    // breaks; it is written to the document's cache file.  False with
    // *error when it could not be (the index is still complete and usable
    // in memory).
    bool finish(uint32_t chunks, uint32_t page_breaks, std::string *error);

    bool complete() const;
    uint32_t chunks() const;  // once complete
    uint32_t points() const;
    // The page breaks of the document, once complete (it has one page more).
    uint32_t page_breaks() const;
    // Those known so far: all once complete, else those before the last point.
    uint32_t known_page_breaks() const;
    // The last point at or before position; false when there is none yet.
    bool before(uint64_t position, ReadPoint *point) const;
    // The last point with fewer than k page breaks before it (so before the
    // k-th page break, where page k + 1 starts); false when there is none.
    bool before_page_break(uint32_t k, ReadPoint *point) const;
    // The last chunk start at or before chunk number n.
    bool chunk_start(uint32_t n, ReadPoint *point) const;

    // The cache file it is, or will be once complete ("" : none).
    const std::string &path() const { return path_; }

    // Keeps the cache file whole while the index is in use: at most every
    // kWatchInterval, the file's identity (device, inode, size, times) is
    // compared with that of the file written or read; when it differs, the
    // file is read and checked, and one cut or damaged is written again
    // from the index in memory (true, with *said saying so for the log).
    // A file that is gone (trim_cache, or the user) is left gone, and a
    // whole one that another program wrote is kept.
    static constexpr std::chrono::seconds kWatchInterval{2};
    bool keep_file(std::string *said);

private:
    ChunkIndex() = default;
    // Writes the cache file anew (a temporary file renamed into place).
    bool write_file(std::string *error);
    // The identity of the cache file as it was written or read.
    struct Stamp {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified_ns = 0, changed_ns = 0;
        bool operator==(const Stamp &o) const noexcept {
            return device == o.device && inode == o.inode && size == o.size &&
                   modified_ns == o.modified_ns && changed_ns == o.changed_ns;
        }
    };
    static bool stamp_of(int fd, Stamp *stamp);

    mutable std::mutex lock_;
    std::string path_;      // the cache file
    std::string document_;  // the document's path, kept in the file
    FileIdentity id_;
    std::vector<ReadPoint> points_;
    uint32_t chunks_ = 0;
    uint32_t page_breaks_ = 0;
    bool complete_ = false;

    std::mutex file_lock_;  // held by the one keep_file at work
    bool watched_ = false;  // the file is on disk, with this stamp
    Stamp stamp_;
    std::chrono::steady_clock::time_point checked_{};
};

// Keeps the cache folder within limit bytes: drops the files of documents
// that are gone (or are no longer the file they were), unfinished files
// older than a day, and then the files used longest ago.
void trim_cache(const std::string &dir, uint64_t limit);
constexpr uint64_t kCacheLimit = 64ULL << 20;

}  // namespace sc

#endif
