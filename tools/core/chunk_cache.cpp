#include "chunk_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sc {

namespace {

constexpr char kMagic[8] = {'V', 'S', 'S', 'P', 'T', 'I', 'D', 'X'};
// The layout of the file, and the core's rule of where chunks end
// (Session::on_break): a change to either moves this number on.
constexpr uint32_t kCacheVersion = 2;  // 2: ChunkEntry::carried and widest
constexpr size_t kSampleSize = 4096;
constexpr size_t kSamples = 64;           // the first, the last, 62 between
constexpr size_t kPendingEntries = 4096;  // written in blocks of 160 KiB

struct Header {
    char magic[8];
    uint32_t version;
    uint32_t entry_size;
    uint32_t count;
    uint32_t reserved;
    uint64_t device, inode, size;
    int64_t modified_ns, changed_ns;
    uint64_t sample_hash, filter_stamp;
};
static_assert(sizeof(Header) == 80, "the header's layout");
constexpr size_t kCacheHeaderSize = sizeof(Header);

// FNV-1a, 64 bits: a hash to tell contents apart, not a defence against
// someone who writes the file (who could change the document anyway).
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
uint64_t fnv(uint64_t h, const void *data, size_t size) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
}

// All of size bytes at offset, through short transfers and EINTR: call is
// pread or pwrite.
template <class Byte, class Call>
bool whole(Call call, int fd, Byte *p, size_t size, uint64_t offset) {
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

bool make_folder(const std::string &path) {
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

Header header_of(const FileIdentity &id, uint32_t count) {
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kCacheVersion;
    h.entry_size = sizeof(ChunkEntry);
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

std::string cache_file(const std::string &dir, const FileIdentity &id) {
    if (dir.empty()) return {};
    char name[48];
    std::snprintf(name, sizeof name, "%016llx-%016llx.chunks", (unsigned long long)id.device,
                  (unsigned long long)id.inode);
    return dir + "/" + name;
}

}  // namespace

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

bool file_identity(int fd, uint64_t stamp, FileIdentity *id, std::string *error) {
    if (!file_status(fd, id)) {
        *error = "not a regular file";
        return false;
    }
    id->filter_stamp = stamp;
    uint64_t h = fnv(kFnvBasis, &id->size, sizeof id->size);
    std::vector<unsigned char> block(kSampleSize);
    auto sample = [&](uint64_t offset, size_t size) {
        if (!read_at(fd, block.data(), size, offset)) return false;
        h = fnv(h, block.data(), size);
        return true;
    };
    bool ok = true;
    if (id->size <= kSampleSize * kSamples) {
        for (uint64_t at = 0; ok && at < id->size; at += kSampleSize)
            ok = sample(at, size_t(std::min<uint64_t>(kSampleSize, id->size - at)));
    } else {
        const uint64_t last = id->size - kSampleSize;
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

uint64_t filter_stamp(const Filter &filter) {
    uint64_t h = fnv(kFnvBasis, filter.build_date.data(), filter.build_date.size());
    h = fnv(h, " ", 1);
    return fnv(h, filter.build_time.data(), filter.build_time.size());
}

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

ChunkIndex::~ChunkIndex() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::unique_ptr<ChunkIndex> ChunkIndex::load(const std::string &dir, const FileIdentity &id,
                                             std::string *why) {
    std::string path = cache_file(dir, id);
    if (path.empty()) {
        *why = "no cache folder";
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = errno == ENOENT ? "not in the cache" : std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<ChunkIndex> index(new ChunkIndex);
    index->fd_ = fd;
    index->path_ = path;
    Header h;
    struct stat st;
    if (!read_at(fd, &h, sizeof h, 0) || fstat(fd, &st) != 0) {
        *why = "the cache file is damaged";
        return nullptr;
    }
    Header want = header_of(id, h.count);
    if (std::memcmp(&h, &want, sizeof h) != 0) {
        *why = std::memcmp(&h, &want, offsetof(Header, count)) != 0
                   ? "the cache file is of another version"
                   : "the document has changed since it was indexed";
        return nullptr;
    }
    if (h.count == 0 ||
        uint64_t(st.st_size) != kCacheHeaderSize + uint64_t(h.count) * sizeof(ChunkEntry)) {
        *why = "the cache file is damaged";
        return nullptr;
    }
    index->id_ = id;
    index->count_ = index->written_ = h.count;
    index->complete_ = true;
    return index;
}

std::unique_ptr<ChunkIndex> ChunkIndex::create(const std::string &dir, const FileIdentity &id,
                                               std::string *error) {
    std::unique_ptr<ChunkIndex> index(new ChunkIndex);
    index->id_ = id;
    index->path_ = cache_file(dir, id);
    if (!index->path_.empty()) {
        std::string temporary = index->path_ + ".XXXXXX";
        int fd = mkostemp(temporary.data(), O_CLOEXEC);
        if (fd >= 0) {
            index->fd_ = fd;
            index->temporary_ = temporary;
        }
    }
    if (index->fd_ < 0) {
        // No cache to keep it in: an unnamed file, gone when closed.
        const char *tmp = std::getenv("TMPDIR");
        std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
        index->fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (index->fd_ < 0) {
            *error = "cannot create the chunk index: " + std::string(std::strerror(errno));
            return nullptr;
        }
        index->path_.clear();
    }
    index->pending_.reserve(kPendingEntries);
    return index;
}

bool ChunkIndex::flush() {
    if (pending_.empty()) return true;
    uint64_t at = kCacheHeaderSize + uint64_t(written_) * sizeof(ChunkEntry);
    if (!write_at(fd_, pending_.data(), pending_.size() * sizeof(ChunkEntry), at)) return false;
    written_ += uint32_t(pending_.size());
    pending_.clear();
    return true;
}

bool ChunkIndex::append(const ChunkEntry &entry) {
    std::lock_guard<std::mutex> hold(lock_);
    if (complete_ || count_ == UINT32_MAX) return false;
    if (pending_.size() == kPendingEntries && !flush()) return false;
    pending_.push_back(entry);
    ++count_;
    return true;
}

bool ChunkIndex::finish(std::string *error) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!flush()) {
        *error = std::string("cannot write the chunk index: ") + std::strerror(errno);
        return false;
    }
    complete_ = true;
    if (temporary_.empty()) return true;
    Header h = header_of(id_, count_);
    if (!write_at(fd_, &h, sizeof h, 0) || fchmod(fd_, 0600) != 0 ||
        ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        *error = "cannot save the chunk index in " + path_ + ": " + std::strerror(errno);
        return false;
    }
    temporary_.clear();
    return true;
}

uint32_t ChunkIndex::count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
}

bool ChunkIndex::complete() const {
    std::lock_guard<std::mutex> hold(lock_);
    return complete_;
}

bool ChunkIndex::read_entry(uint32_t n, ChunkEntry *entry) const {
    if (n >= count_) return false;
    if (n >= written_) {
        *entry = pending_[n - written_];
        return true;
    }
    return read_at(fd_, entry, sizeof *entry, kCacheHeaderSize + uint64_t(n) * sizeof(ChunkEntry));
}

bool ChunkIndex::get(uint32_t n, ChunkEntry *entry) const {
    std::lock_guard<std::mutex> hold(lock_);
    return read_entry(n, entry);
}

uint32_t ChunkIndex::get(uint32_t first, uint32_t count, ChunkEntry *entries) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (first >= count_) return 0;
    count = std::min(count, count_ - first);
    uint32_t from_file = first < written_ ? std::min(count, written_ - first) : 0;
    if (from_file > 0 && !read_at(fd_, entries, size_t(from_file) * sizeof(ChunkEntry),
                                  kCacheHeaderSize + uint64_t(first) * sizeof(ChunkEntry)))
        return 0;
    for (uint32_t i = from_file; i < count; ++i) entries[i] = pending_[first + i - written_];
    return count;
}

// Chunks are in the order of their positions: a binary search, about 22
// reads of one entry for the 4 million chunks of a 1 GiB document.
bool ChunkIndex::find(uint32_t position, uint32_t *n) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (count_ == 0) return false;
    uint32_t low = 0, high = count_;  // chunk low starts at or before position
    while (high - low > 1) {
        uint32_t mid = low + (high - low) / 2;
        ChunkEntry e;
        if (!read_entry(mid, &e)) return false;
        if (e.save.chunkPos <= position) low = mid;
        else high = mid;
    }
    *n = low;
    return true;
}

}  // namespace sc
