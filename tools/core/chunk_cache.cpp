// SPDX-License-Identifier: Apache-2.0
#include "chunk_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sc {

namespace {

// Stores the index of a document's read points in a cache folder, one file per document, and
// answers lookups from the copy in memory. The index comes either from load, which accepts a file
// only if its layout, document identity and checksum all match, or from create, after which add
// collects points and finish saves them and trims the folder. keep_file later compares the file on
// disk with the stamp of the last good one and writes it again if it was damaged. lock_ guards the
// points and counts, and file_lock_ lets one thread at a time write; where both are held,
// file_lock_ is taken first.
constexpr char kMagic[8] = {'V', 'S', 'S', 'P', 'T', 'I', 'D', 'X'};
// The layout of the file, and the core's rule of where chunks end
// (Session::on_break): a change to either moves this number on.
// 3: sparse ReadPoints, a checksum, the path; 4: the page breaks before each
// point and in all; 5: a cut's attribute stack as the reading that went on
// holds it; 6: the stops' characters of aligned fields at a cut
constexpr uint32_t kCacheVersion = 6;
constexpr size_t kSampleSize = 4096;
constexpr size_t kSamples = 64;  // the first, the last, 62 between
constexpr size_t kMaxPath = 4096;
constexpr int64_t kStaleTemporary = 24 * 3600;  // seconds

// The file: this header, then `count` ReadPoints, then the document's path
// (path_size bytes); checksum covers all after the header.
struct Header {
    char magic[8];
    uint32_t version;
    // Holds sizeof(ReadPoint), so that a file whose records have another size is refused even
    // under the same version number.
    uint32_t entry_size;
    uint32_t count;
    uint32_t chunks;
    uint64_t device, inode, size;
    int64_t modified_ns, changed_ns;
    uint64_t sample_hash, filter_stamp;
    uint32_t path_size;
    uint32_t pages;  // page breaks in the whole document
    uint64_t checksum;
};
// 8 + 4*4 + 3*8 + 2*8 + 2*8 + 2*4 + 8 = 96: the fields leave no padding, so the struct can be
// written, read and compared as raw bytes.
static_assert(sizeof(Header) == 96, "the header's layout");
constexpr size_t kCacheHeaderSize = sizeof(Header);

// FNV-1a, 64 bits: a hash to tell contents apart, not a defence against
// someone who writes the file (who could change the document anyway).
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
// h is the hash so far, so calls chain: hashing a and then b gives the same value as hashing both
// in one buffer. write_file and load hash points and path in two calls, whole_file in one, and all
// must agree.
uint64_t fnv(uint64_t h, const void *data, size_t size) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
}

// All of size bytes at offset, through short transfers and EINTR: call is
// pread or pwrite.
template <class Byte, class Call>
bool whole(Call call, int fd, Byte *p, size_t size, uint64_t offset) {
    // A size of 0 succeeds without a call. A return of 0 from pread means the file ended early,
    // which counts as failure but sets no errno.
    while (size > 0) {
        ssize_t n = call(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool read_at(int fd, void *data, size_t size, uint64_t offset) {
    return whole(::pread, fd, static_cast<char *>(data), size, offset);
}

bool write_at(int fd, const void *data, size_t size, uint64_t offset) {
    return whole(::pwrite, fd, static_cast<const char *>(data), size, offset);
}

int64_t nanoseconds(const timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Makes one level only, so the parent must exist. The stat is needed because EEXIST is also what
// mkdir reports when a plain file has the name.
bool make_folder(const std::string &path) {
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

// Chunks, pages, path_size and checksum stay 0 here; write_file fills them in. load passes a count
// of 0, as its comparisons leave the count out.
Header header_of(const FileIdentity &id, uint32_t count) {
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kCacheVersion;
    h.entry_size = sizeof(ReadPoint);
    h.count = count;
    h.device = id.device;
    h.inode = id.inode;
    h.size = id.size;
    h.modified_ns = id.modified_ns;
    h.changed_ns = id.changed_ns;
    h.sample_hash = id.sample_hash;
    h.filter_stamp = id.filter_stamp;
    return h;
}

// An empty dir gives an empty path, which load and finish take to mean that there is no cache. The
// name has 16 + 1 + 16 + 7 = 40 characters, which fits the buffer with its terminator. Device 0x2a
// and inode 0x10 give 000000000000002a-0000000000000010.chunks, so a newer index of the same file
// replaces the older one.
std::string cache_file(const std::string &dir, const FileIdentity &id) {
    if (dir.empty()) return {};
    char name[48];
    std::snprintf(name, sizeof name, "%016llx-%016llx.chunks", (unsigned long long)id.device,
                  (unsigned long long)id.inode);
    return dir + "/" + name;
}

}  // namespace

// Fills in what fstat knows and leaves sample_hash and filter_stamp as they were; file_identity
// adds those two.
bool file_status(int fd, FileIdentity *id) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id->device = uint64_t(st.st_dev);
    id->inode = uint64_t(st.st_ino);
    id->size = uint64_t(st.st_size);
    id->modified_ns = nanoseconds(st.st_mtim);
    id->changed_ns = nanoseconds(st.st_ctim);
    return true;
}

// Up to 256 KiB (64 * 4096) the whole document is hashed; above that only samples are, so the cost
// stays fixed however large it is. An edit between samples shows in the size or the times, not in
// the hash.
bool file_identity(int fd, uint64_t stamp, FileIdentity *id, std::string *error) {
    if (!file_status(fd, id)) {
        *error = "not a regular file";
        return false;
    }
    id->filter_stamp = stamp;
    // The size goes into the hash first, so an empty document, of which nothing is read, still
    // gets a defined hash.
    uint64_t h = fnv(kFnvBasis, &id->size, sizeof id->size);
    std::vector<unsigned char> block(kSampleSize);
    auto sample = [&](uint64_t offset, size_t size) {
        if (!read_at(fd, block.data(), size, offset)) return false;
        h = fnv(h, block.data(), size);
        return true;
    };
    bool ok = true;
    if (id->size <= kSampleSize * kSamples) {
        // The last piece may be short: 5000 bytes are read as 4096 and then 904.
        for (uint64_t at = 0; ok && at < id->size; at += kSampleSize)
            ok = sample(at, size_t(std::min<uint64_t>(kSampleSize, id->size - at)));
    } else {
        const uint64_t last = id->size - kSampleSize;
        // The step is rounded down, so the last turn can stop short of the end. For 1 MiB, last is
        // 1044480 and the step 16579; 63 steps reach 1044477, 3 bytes early. The extra sample at
        // last makes sure that the final bytes are hashed.
        for (size_t i = 0; ok && i < kSamples; ++i)
            ok = sample(last / (kSamples - 1) * i, kSampleSize);
        ok = ok && sample(last, kSampleSize);
    }
    if (!ok) {
        *error = std::string("cannot read it: ") +
                 (errno != 0 ? std::strerror(errno) : "it is shorter than its size");
        return false;
    }
    id->sample_hash = h;
    return true;
}

// Hashes the filter's build date and time, so that an index made with another build fails
// same_identity and is not used.
uint64_t filter_stamp(const Filter &filter) {
    uint64_t h = fnv(kFnvBasis, filter.build_date.data(), filter.build_date.size());
    h = fnv(h, " ", 1);
    return fnv(h, filter.build_time.data(), filter.build_time.size());
}

// A relative XDG_CACHE_HOME is ignored in favour of HOME, and without an absolute HOME the result
// is empty. With create false nothing is made, and the result is empty unless the folder is
// already there.
std::string cache_directory(bool create) {
    std::string base;
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return {};
        base = std::string(home) + "/.cache";
    }
    std::string dir = base + "/vs_spt";
    if (!create) {
        struct stat st;
        return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
    }
    return make_folder(base) && make_folder(dir) ? dir : std::string();
}

namespace {

// The identity part of two headers: all but counts, path and checksum.
bool same_identity(const Header &a, const Header &b) {
    // The memcmp covers the magic, version and entry size, which lie before count.
    return std::memcmp(&a, &b, offsetof(Header, count)) == 0 && a.device == b.device &&
           a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns &&
           a.changed_ns == b.changed_ns && a.sample_hash == b.sample_hash &&
           a.filter_stamp == b.filter_stamp;
}

}  // namespace

std::unique_ptr<ChunkIndex> ChunkIndex::load(const std::string &dir, const FileIdentity &id,
                                             std::string *why) {
    std::string path = cache_file(dir, id);
    if (path.empty()) {
        *why = "no cache folder";
        return nullptr;
    }
    // With O_NOFOLLOW a symbolic link in place of the cache file makes open fail instead of being
    // read through.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = errno == ENOENT ? "not in the cache" : std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<ChunkIndex> index(new ChunkIndex);
    index->path_ = path;
    Header h;
    struct stat st;
    bool ok = read_at(fd, &h, sizeof h, 0) && fstat(fd, &st) == 0;
    Header want = header_of(id, 0);
    // Compares the magic and version alone, before the rest, because the later fields mean nothing
    // in another layout.
    if (ok && std::memcmp(&h, &want, offsetof(Header, entry_size)) != 0) {
        ::close(fd);
        *why = "the cache file is of another version";
        return nullptr;
    }
    if (ok && !same_identity(h, want)) {
        ::close(fd);
        *why = "the document has changed since it was indexed";
        return nullptr;
    }
    const uint64_t body = uint64_t(h.count) * sizeof(ReadPoint) + h.path_size;
    // The counts must agree with the real file size before anything is allocated, so a damaged
    // count cannot ask for a huge buffer. The product is taken in 64 bits and cannot wrap.
    ok = ok && h.count > 0 && h.path_size <= kMaxPath && uint64_t(st.st_size) == sizeof h + body;
    if (ok) {
        index->points_.resize(h.count);
        index->document_.resize(h.path_size);
        ok = read_at(fd, index->points_.data(), h.count * sizeof(ReadPoint), sizeof h) &&
             read_at(fd, index->document_.data(), h.path_size,
                     sizeof h + h.count * sizeof(ReadPoint));
    }
    if (ok) {
        uint64_t sum = fnv(kFnvBasis, index->points_.data(), h.count * sizeof(ReadPoint));
        ok = fnv(sum, index->document_.data(), h.path_size) == h.checksum;
    }
    // Positions must rise strictly and lie within the document, as the binary search in before
    // relies on their order. For an empty document the limit becomes 1, so that a point at
    // position 0 passes.
    for (size_t i = 0; ok && i < index->points_.size(); ++i)
        ok = index->points_[i].position() < id.size + (id.size == 0) &&
             (i == 0 || index->points_[i].position() > index->points_[i - 1].position());
    // trim_cache drops files by modification time, oldest first, and this moves it to the present.
    if (ok) futimens(fd, nullptr);  // used now: the last to be dropped
    Stamp stamp;
    // Taken after futimens, which changes the times in the stamp; the other way round, keep_file
    // would find the file changed at its first check.
    const bool stamped = ok && stamp_of(fd, &stamp);
    ::close(fd);
    if (!ok) {
        *why = "the cache file is damaged";
        return nullptr;
    }
    index->id_ = id;
    index->chunks_ = h.chunks;
    index->page_breaks_ = h.pages;
    index->complete_ = true;
    // Without a stamp there is nothing to compare with, so keep_file leaves the file alone.
    index->watched_ = stamped;
    index->stamp_ = stamp;
    index->checked_ = std::chrono::steady_clock::now();
    return index;
}

// Starts an empty, incomplete index; nothing is written until finish.
std::unique_ptr<ChunkIndex> ChunkIndex::create(const std::string &dir, const FileIdentity &id,
                                               const std::string &path) {
    std::unique_ptr<ChunkIndex> index(new ChunkIndex);
    index->id_ = id;
    index->path_ = cache_file(dir, id);
    // Absolute, so that trim_cache finds it from anywhere.
    char *absolute = realpath(path.c_str(), nullptr);
    // If the path cannot be resolved or is too long, document_ stays empty, and trim_cache then
    // deletes the saved file, as it cannot tell whether the document still exists.
    if (absolute != nullptr && std::strlen(absolute) <= kMaxPath) index->document_ = absolute;
    std::free(absolute);
    return index;
}

// Expects points in document order. The first is kept, and after that only one at least kSpacing
// beyond the last kept, which keeps the list sparse and rising. Once the index is complete, points
// are ignored.
void ChunkIndex::add(const ReadPoint &point) {
    std::lock_guard<std::mutex> hold(lock_);
    if (complete_) return;
    if (!points_.empty() && point.position() < points_.back().position() + kSpacing) return;
    points_.push_back(point);
}

// Marks the index complete before trying to save, so lookups work from memory even when this
// returns false; false means only that no file was written.
bool ChunkIndex::finish(uint32_t chunks, uint32_t page_breaks, std::string *error) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        complete_ = true;
        chunks_ = chunks;
        page_breaks_ = page_breaks;
    }
    if (path_.empty()) {
        *error = "no cache folder to save the index in (it is kept in memory)";
        return false;
    }
    // lock_ has been released by now, as it must be: write_file takes it again, and a std::mutex
    // locked twice by one thread is undefined behaviour.
    std::lock_guard<std::mutex> writing(file_lock_);
    if (!write_file(error)) return false;
    // Runs after the save so that the new file counts towards the limit.
    trim_cache(path_.substr(0, path_.rfind('/')), kCacheLimit);
    return true;
}

// The stamp describes the cache file itself, where FileIdentity describes the document.
bool ChunkIndex::stamp_of(int fd, Stamp *stamp) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    *stamp = {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
              nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    return true;
}

// Once complete (the points no longer change), with file_lock_ held.
bool ChunkIndex::write_file(std::string *error) {
    Header h = header_of(id_, uint32_t(points_.size()));
    h.chunks = chunks_;
    h.pages = page_breaks_;
    h.path_size = uint32_t(document_.size());
    h.checksum = fnv(fnv(kFnvBasis, points_.data(), points_.size() * sizeof(ReadPoint)),
                     document_.data(), document_.size());
    // The temporary lies in the same folder, so that rename replaces the old file in one step and
    // a reader sees either the old or the new one whole. trim_cache knows leftovers by this
    // suffix.
    std::string temporary = path_ + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    Stamp stamp;
    // The order matters: rename comes only once all bytes and the mode are in place, and the stamp
    // last, as a rename can change the file's change time.
    bool ok = fd >= 0 && write_at(fd, &h, sizeof h, 0) &&
              write_at(fd, points_.data(), points_.size() * sizeof(ReadPoint), sizeof h) &&
              write_at(fd, document_.data(), document_.size(),
                       sizeof h + points_.size() * sizeof(ReadPoint)) &&
              fchmod(fd, 0600) == 0 && ::rename(temporary.c_str(), path_.c_str()) == 0 &&
              stamp_of(fd, &stamp);
    // close and unlink may overwrite errno before the message is built.
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) {
        if (fd >= 0) ::unlink(temporary.c_str());
        *error = "cannot save the index in " + path_ + ": " + std::strerror(saved) +
                 " (it is kept in memory)";
        return false;
    }
    std::lock_guard<std::mutex> hold(lock_);
    watched_ = true;
    stamp_ = stamp;
    checked_ = std::chrono::steady_clock::now();
    return true;
}

namespace {

// Whether the cache file open as fd is whole: of this layout, as long as
// its header says, and its checksum right (whatever document it is of).
bool whole_file(int fd, uint64_t file_size) {
    Header h;
    if (!read_at(fd, &h, sizeof h, 0) || std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 ||
        h.version != kCacheVersion || h.entry_size != sizeof(ReadPoint) || h.path_size > kMaxPath)
        return false;
    const uint64_t body = uint64_t(h.count) * sizeof(ReadPoint) + h.path_size;
    // Checked before the buffer is allocated, so its size is bounded by that of the real file.
    if (file_size != sizeof h + body) return false;
    std::vector<unsigned char> bytes(body);
    return read_at(fd, bytes.data(), bytes.size(), sizeof h) &&
           fnv(kFnvBasis, bytes.data(), bytes.size()) == h.checksum;
}

}  // namespace

// Returns true only when there is something to report in said: the file was written again, or that
// failed. It never waits for another writer.
bool ChunkIndex::keep_file(std::string *said) {
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> writing(file_lock_, std::try_to_lock);
    if (!writing.owns_lock()) return false;  // another request is at it
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!watched_ || !complete_ || now - checked_ < kWatchInterval) return false;
        // Moved on before the check itself, so that whatever the outcome, the next one is at least
        // kWatchInterval away.
        checked_ = now;
    }
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        watched_ = false;  // dropped from the cache: left so
        return false;
    }
    Stamp stamp;
    // The usual case: an equal stamp costs one open and one fstat, with no reading.
    if (fd >= 0 && stamp_of(fd, &stamp) && stamp == stamp_) {
        ::close(fd);
        return false;
    }
    const bool whole = fd >= 0 && whole_file(fd, stamp.size);
    if (fd >= 0) ::close(fd);
    if (whole) {
        // Taking the new stamp makes the next check cheap again. A load by another process also
        // ends up here, since its futimens changes the times but not the contents.
        stamp_ = stamp;  // rewritten whole (by a viewer of the same document, say)
        return false;
    }
    std::string error;
    if (!write_file(&error)) {
        // Stops the watch, so that a full or read-only disk is reported once and not at each
        // interval.
        watched_ = false;
        *said = "the cache file " + path_ + " was cut or damaged, and " + error;
        return true;
    }
    *said = "the cache file " + path_ +
            " was cut or damaged; written again from the index in memory";
    return true;
}

bool ChunkIndex::complete() const {
    std::lock_guard<std::mutex> hold(lock_);
    return complete_;
}

uint32_t ChunkIndex::chunks() const {
    std::lock_guard<std::mutex> hold(lock_);
    return chunks_;
}

uint32_t ChunkIndex::page_breaks() const {
    std::lock_guard<std::mutex> hold(lock_);
    return page_breaks_;
}

// Before completion this is a lower bound: the page breaks before the last kept point, or 0 with
// no points.
uint32_t ChunkIndex::known_page_breaks() const {
    std::lock_guard<std::mutex> hold(lock_);
    return complete_ ? page_breaks_ : points_.empty() ? 0 : points_.back().pages;
}

// Finds the last point with fewer than k page breaks before it, from which reading on meets the
// k-th. With pages 0, 2 and 5, k = 5 gives the point with 2. For k = 0 or no points it returns
// false and leaves point untouched. The search needs pages never to fall from one point to the
// next.
bool ChunkIndex::before_page_break(uint32_t k, ReadPoint *point) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto after = std::lower_bound(points_.begin(), points_.end(), k,
                                  [](const ReadPoint &q, uint32_t n) { return q.pages < n; });
    if (after == points_.begin()) return false;
    *point = *(after - 1);
    return true;
}

uint32_t ChunkIndex::points() const {
    std::lock_guard<std::mutex> hold(lock_);
    return uint32_t(points_.size());
}

// Finds the last point at or before position: with points at 0, 100 and 200, position 199 gives
// 100 and 200 gives 200. False if position lies before the first point or there are none.
bool ChunkIndex::before(uint64_t position, ReadPoint *point) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto after = std::upper_bound(
        points_.begin(), points_.end(), position,
        [](uint64_t p, const ReadPoint &q) { return p < uint64_t(q.position()); });
    if (after == points_.begin()) return false;
    *point = *(after - 1);
    return true;
}

// Searches from the end for a point that is not inside a chunk and whose chunk is at most n. As
// points are sparse it may lie earlier: with such points at chunks 0, 4 and 9, n = 7 gives chunk
// 4.
bool ChunkIndex::chunk_start(uint32_t n, ReadPoint *point) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = points_.size(); i-- > 0;)
        if (!points_[i].inside() && points_[i].chunk <= n) {
            *point = points_[i];
            return true;
        }
    return false;
}

// One pass over the folder deletes files that can no longer serve and adds up the rest; then the
// least recently used go until the total is within limit.
void trim_cache(const std::string &dir, uint64_t limit) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    struct File {
        std::string path;
        int64_t used;
        uint64_t size;
    };
    std::vector<File> kept;
    uint64_t total = 0;
    const int64_t now = int64_t(time(nullptr));
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        size_t dot = name.find(".chunks");
        if (dot == std::string::npos || name[0] == '.') continue;
        std::string path = dir + "/" + name;
        struct stat st;
        // lstat does not follow links, so a symbolic link is passed over and neither read nor
        // deleted.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (dot + 7 != name.size()) {  // an unfinished one (name.chunks.XXXXXX)
            // A younger temporary may still be being written by another process.
            if (now - int64_t(st.st_mtime) > kStaleTemporary) ::unlink(path.c_str());
            continue;
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        Header h;
        std::string document;
        // Reads only the header and the path, not the points, so damage to the points goes
        // unnoticed here and is left to load.
        bool ok = read_at(fd, &h, sizeof h, 0) &&
                  std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kCacheVersion &&
                  h.path_size <= kMaxPath;
        if (ok) {
            document.resize(h.path_size);
            ok = read_at(fd, document.data(), h.path_size,
                         sizeof h + uint64_t(h.count) * sizeof(ReadPoint));
        }
        ::close(fd);
        // A document replaced by a new file at the same path has another inode, so its old index
        // can never match. One edited in place keeps its inode, and its outdated index stays until
        // the next save overwrites it.
        struct stat doc;
        // Of another layout, damaged, or of a document that is gone.
        if (!ok || document.empty() || stat(document.c_str(), &doc) != 0 ||
            uint64_t(doc.st_dev) != h.device || uint64_t(doc.st_ino) != h.inode) {
            ::unlink(path.c_str());
            continue;
        }
        kept.push_back({path, int64_t(st.st_mtime), uint64_t(st.st_size)});
        total += uint64_t(st.st_size);
    }
    closedir(d);
    std::sort(kept.begin(), kept.end(),
              [](const File &a, const File &b) { return a.used < b.used; });
    // With a limit of 100 and sizes 50, 40 and 30, oldest first, the total of 120 falls to 70
    // after the first deletion and the loop ends.
    for (size_t i = 0; total > limit && i < kept.size(); ++i) {
        ::unlink(kept[i].path.c_str());
        total -= kept[i].size;
    }
}

}  // namespace sc
