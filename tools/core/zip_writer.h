// SPDX-License-Identifier: Apache-2.0
// The zip container of the editable documents (ODT, DOCX), written through
// to an Output entry by entry as the renderer produces it.
//
// The archive is made by minizip (Debian's libminizip, zlib's zip writer):
// it takes each entry's data as it comes (push), compresses it as it goes
// and writes nothing of its own beyond the zip records: no extra field, no
// time but the one given (every entry is dated 1980-01-01 00:00, so the
// same input gives the same bytes), no comment.  It fills in each entry's
// CRC and sizes in the local header once the entry is complete, by seeking
// back: the output is patched in place (Output::patch).  An output that
// cannot be written at a position (a pipe, a file opened for appending)
// gets the archive through an anonymous temporary file, copied to it at
// the end; memory stays flat either way.
//
// Compression runs beside the renderer.  The renderer hands over its XML
// in blocks (write() takes the block's buffer and gives back an empty
// one); each block is deflated on its own by one of a few compressing
// threads (BlockDeflater), with the 32 KiB before it as its dictionary, and
// ends on a byte boundary (a sync flush), so that the blocks' deflate data,
// one after the other, are the entry's deflate stream; an empty final block
// ends it.
// The bytes depend only on the blocks, never on which thread or how many
// compressed them.  One writing thread takes the blocks in order and makes
// every call into minizip (which gets each entry's data compressed
// already, with its CRC and size at the end).  A few blocks at most wait.
// From construction until finish() has returned, the Output is the
// writing thread's: nothing else may write to it.
//
// Errors of the container end in the Output (Output::fail), where the host
// checks every output: a zip that could not be made whole is a failed
// write, never a truncated file reported as written.
#ifndef SPT_HOST_ZIP_WRITER_H
#define SPT_HOST_ZIP_WRITER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "output.h"

namespace sc {

class OutputFile;

class ZipWriter {
public:
    explicit ZipWriter(Output &out);
    ~ZipWriter();  // finishes the archive if finish() was not called
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // Starts an entry; the one before it is closed.  stored: no
    // compression (the ODF mimetype entry).  large: the entry may pass
    // 4 GiB, and gets the zip64 fields for that.
    void begin_entry(const char *name, bool stored = false, bool large = false) noexcept;
    // Data of the entry begun last: a copy of data; or the contents of
    // block, which is left empty (a buffer to fill again).
    void write(std::string_view data) noexcept;
    void write(std::string &block) noexcept;
    // Closes the last entry and writes the central directory; the Output
    // is the caller's again when it returns.
    void finish() noexcept;

    // minizip's file functions, on the compressing thread.
    uint64_t position() const noexcept { return position_; }
    bool seek(uint64_t position) noexcept;
    void put(const void *data, size_t size) noexcept;

private:
    // One block of an entry's data, and what becomes of it.
    struct Block {
        std::string input;
        std::string dictionary;  // the entry's 32 KiB before it
        std::string output;      // its deflate data
        uint32_t crc = 0;        // CRC-32 of the input
        bool done = false;
    };
    struct Task {
        enum Kind { entry, data, end } kind = entry;
        std::string name;  // of the entry
        bool stored = false;
        bool large = false;
        std::shared_ptr<Block> block;
    };
    void push(Task &&task) noexcept;
    void write_block(std::string &&data) noexcept;
    void work() noexcept;      // the writing thread
    void compress() noexcept;  // a compressing thread
    void compress_alone(Block &b) noexcept;
    void run(Task &task) noexcept;
    void open_entry(const Task &task) noexcept;
    void close_entry() noexcept;
    void close_archive() noexcept;
    void fail(int error) noexcept;

    Output &out_;
    Output *sink_;  // out_, or the spool's output
    std::unique_ptr<OutputFile> spool_file_;
    std::unique_ptr<Output> spool_;
    uint64_t base_ = 0;      // sink_->written() at the archive's start
    uint64_t position_ = 0;  // where minizip writes, from base_
    uint64_t end_ = 0;       // bytes of the archive so far
    void *zip_ = nullptr;    // zipFile
    bool in_entry_ = false;
    bool entry_stored_ = false;
    uint64_t entry_size_ = 0;  // uncompressed bytes of the entry
    uint32_t entry_crc_ = 0;
    bool failed_ = false;

    // The renderer's side: the entry being handed over.
    bool stored_ = false;
    std::string tail_;  // its last 32 KiB so far

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> tasks_;  // for the writing thread, in order
    std::deque<std::shared_ptr<Block>> to_compress_;
    std::vector<std::string> spare_;  // emptied buffers
    std::thread writer_;
    std::vector<std::thread> compressors_;  // started as blocks wait for one
    unsigned max_compressors_ = 1;
    unsigned idle_ = 0;      // compressing threads not compressing
    bool stopping_ = false;  // the compressing threads may end
    bool finished_ = false;
    // Threads refused (threads.h): no writing thread, the renderer's
    // thread writes; no compressing thread, it compresses.
    bool alone_ = false;
    bool compress_here_ = false;
};

}  // namespace sc

#endif
