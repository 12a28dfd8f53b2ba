// SPDX-License-Identifier: Apache-2.0
// The host's file object: a VwBlockFile over one input.
//
// A regular file (or block device) is read with POSIX read and lseek
// through a small cache of four 64 KiB blocks, so the filter's 2048-byte
// refills cost a system call only every 32 refills, and the seek back to
// the ruler in force at every chunk start (and from there back to the
// text) usually finds both places in the cache.  Standard input and other
// inputs that cannot seek (pipes, terminals, character devices) are first
// copied to an anonymous temporary file in $TMPDIR and read from there
// like a regular file, since the filter seeks: back to a ruler at every
// chunk start, and ahead and back over aligned tab fields.  Memory stays
// flat whatever the input's size.
//
// Positions in the format are 32 bits, so an input of 4 GiB or more is
// refused.  A failed read reaches the filter as the end of the data (it
// cannot tell the two apart); read_error() tells the host afterwards, and
// so does check_unchanged() when the file changed while it was read: its
// size, or its modification or change time (to the nanosecond), differ
// from those at open, as an archiver checks a file it stored.  A file cut
// short would otherwise give a truncated output as if whole, and one
// rewritten in place at the same size a mix of its old and new text.  A
// file replaced under its name (renamed over) is not a change: the input
// reads the file it opened to its end.
#ifndef SPT_HOST_INPUT_H
#define SPT_HOST_INPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vs_spt.h"

namespace sc {

class Input {
public:
    Input();
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Opens the input named path; "-" is standard input.  On failure:
    // false, with the reason in *error.
    bool open(const std::string &path, std::string *error);
    // The same for a regular file only: anything else fails ("not a
    // regular file") without being read or copied, a FIFO without waiting
    // for a writer.  For a host that reads a file again by its name.
    bool open_regular(const std::string &path, std::string *error);
    // Serves size bytes at data, which the caller keeps unchanged and alive
    // as long as the Input (no copy is made).  Fails as open() does for an
    // empty or too large document.
    bool open_memory(const void *data, size_t size, std::string *error);
    // After a failed open(): the errno of a failure of the file system (no
    // such file, no permission, a folder), 0 when the file could be read
    // but is no document to convert.
    int open_errno() const noexcept { return open_errno_; }

    VwBlockFile *block_file() noexcept { return &block_.ops; }
    // The open file: the input itself, or the temporary file that an input
    // which cannot seek was copied to; -1 for an input served from memory.
    int descriptor() const noexcept { return in_memory_ ? -1 : fd_; }
    uint64_t size() const noexcept { return size_; }
    // The filter's reads end at position end, as at the end of the file
    // (UINT64_MAX: at the end of the file): a host stops a reading there.
    void end_at(uint64_t end) noexcept { end_ = end; }
    int read_error() const noexcept { return read_error_; }
    // After the reading: false with *error when the file's size or times
    // now differ from those at open, or a block ended before its size.
    bool check_unchanged(std::string *error) const;
    // True when path names the file this input reads (standard input
    // included), compared by device and inode as they were at open (before
    // any copy to a temporary file); false for an input served from memory.
    bool is_file(const std::string &path) const;
    // The same for the regular file that descriptor fd is open on (standard
    // output appended to the input); false when fd is no regular file.
    bool is_open_file(int fd) const;
    // Bytes delivered to the filter so far, each byte read again counted
    // again (what the chunk starts and aligned fields cost in reading).
    uint64_t bytes_delivered() const noexcept { return delivered_; }

    // The host's own look at the document, beside the filter's reading
    // (which it leaves where it was): the byte at position, or -1 past the
    // end or on a failed read; the position of the first of the bytes a or
    // b at or after from, or -1 if neither comes before the end (or before
    // position end).
    int byte_at(uint64_t position) noexcept;
    int64_t find_either(uint64_t from, uint8_t a, uint8_t b, uint64_t end = UINT64_MAX) noexcept;

    // Bytes read for the first time are added here (for a progress bar).
    std::atomic<uint64_t> *progress = nullptr;
    // Asked before each read the filter makes (2048 bytes at a time): true
    // ends the reading there, as a failed read with ECANCELED, so that a
    // host can stop a conversion at once (an interrupt, a reader gone).
    bool (*should_stop)(void *context) noexcept = nullptr;
    void *stop_context = nullptr;

private:
    struct Block {
        VwBlockFile ops;  // first, so the filter's object is the Block
        Input *self;
    };
    static VwWord op_close(VwBlockFile *) noexcept;
    static VwWord op_read(VwBlockFile *, void *, VwWord, VwWord *) noexcept;
    static VwWord op_seek(VwBlockFile *, VwWord, VwWord) noexcept;
    static VwWord op_tell(VwBlockFile *, VwWord *) noexcept;
    static VwWord op_open(VwBlockFile **, VwWord, void *, VwWord) noexcept;

    bool open_path(const std::string &path, bool regular_only, std::string *error);
    bool spool(std::string *error);
    bool check_size(std::string *error) const;
    bool allocate_cache(std::string *error);
    VwWord read(void *destination, size_t size, VwWord *count) noexcept;
    // The cached block that holds position, read in if need be; null on a
    // failed read.
    struct CacheBlock {
        uint64_t start = UINT64_MAX;  // file position of data[0]
        size_t size = 0;              // valid bytes
        uint64_t used = 0;            // for least-recently-used eviction
        unsigned char *data = nullptr;
    };
    const CacheBlock *block_at(uint64_t position) noexcept;

    Block block_;
    int fd_ = -1;
    bool close_fd_ = false;
    uint64_t size_ = 0;
    uint64_t position_ = 0;      // of the next byte the filter reads
    uint64_t end_ = UINT64_MAX;  // end_at
    int read_error_ = 0;
    int open_errno_ = 0;
    uint64_t seen_ = 0;                // bytes counted for progress
    uint64_t delivered_ = 0;           // bytes handed to the filter
    bool cut_short_ = false;           // a block ended before the size at open
    uint64_t device_ = 0, inode_ = 0;  // of what was opened (before a spool)
    bool has_identity_ = false;
    // Of a regular file read in place, at open: its times in nanoseconds.
    bool check_times_ = false;
    int64_t modified_ns_ = 0, changed_ns_ = 0;

    unsigned char *data_ = nullptr;  // the cache, or the input in memory
    bool in_memory_ = false;         // open_memory(): data_ is the caller's
    static constexpr size_t kBlocks = 4;
    CacheBlock cache_[kBlocks];
    size_t blocks_ = kBlocks;        // of cache_ in use (a small file needs fewer)
    CacheBlock *last_ = &cache_[0];  // the block used last
    uint64_t clock_ = 0;
    uint64_t fd_pos_ = 0;  // where the descriptor stands
};

}  // namespace sc

#endif
