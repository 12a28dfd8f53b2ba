// SPDX-License-Identifier: Apache-2.0
// The zip container of the editable documents (ODT, DOCX), written through
// to an Output entry by entry as the renderer produces it.
//
// The records are our own (zip_records.h): no extra field but the zip64
// one where a size needs it, no time but 1980-01-01 00:00 (so the same
// input gives the same bytes), no comment.  Each entry's local header is
// written with its CRC and sizes zero and written again in place once the
// entry is complete: the output is patched (Output::patch).  An output
// that cannot be written at a position (a pipe, a file opened for
// appending) gets the archive through an anonymous temporary file, copied
// to it at the end; memory stays flat either way.
//
// Compression runs beside the renderer.  The renderer hands over its XML
// (write() with a block takes the block's buffer and gives back an empty
// one); the writer cuts it into blocks of at least kBlockSize bytes (the
// entry's last may be shorter), and each block is deflated on its own by
// one of a few compressing threads (BlockDeflater), with the 32 KiB before
// it as its dictionary, and ends on a byte boundary (a sync flush), so
// that the blocks' deflate data, one after the other, are the entry's
// deflate stream; an empty final block ends it.  The compressing thread
// takes the block's CRC-32 too.
// The bytes depend only on the data, never on which thread or how many
// compressed them.  One writing thread takes the blocks in order and
// writes them.  A few blocks at most wait.  Where the process may run on
// one processor only, or no thread can be started (threads.h), the
// renderer's thread compresses and writes each block itself, with no
// hand-over.  From construction until finish() has returned, the Output
// is the writer's: nothing else may write to it.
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
#include "zip_records.h"

namespace sc {

class OutputFile;

class ZipWriter {
public:
    explicit ZipWriter(Output &out);
    ~ZipWriter();  // finishes the archive if finish() was not called
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // The least bytes of an entry's data in a block, but its last.
    static constexpr size_t kBlockSize = 256 * 1024;

    // Starts an entry; the one before it is closed.  stored: no
    // compression (the ODF mimetype entry).  most: the most bytes of data
    // the entry can have; its local header carries the zip64 field where
    // that, or its deflate data, can reach 4 GiB (zip64_needed).  An entry
    // that grows past 4 GiB without it fails the output (EFBIG).
    void begin_entry(const char *name, bool stored = false, uint64_t most = 0) noexcept;
    // Data of the entry begun last: a copy of data; or the contents of
    // block, which is left empty (a buffer to fill again).
    void write(std::string_view data) noexcept;
    void write(std::string &block) noexcept;
    // Closes the last entry and writes the central directory; the Output
    // is the caller's again when it returns.
    void finish() noexcept;

    // Whether a deflated entry of at most size bytes of data, handed over
    // as this writer cuts it into blocks, needs the zip64 field in its
    // local header.
    static bool zip64_needed(uint64_t size) noexcept;

private:
    // One block of an entry's data, and what becomes of it.
    struct Block {
        std::string input;
        std::string dictionary;     // the entry's 32 KiB before it
        std::string output;         // its deflate data, unless they stay with the deflater
        std::string_view deflated;  // its deflate data, where they are
        uint32_t crc = 0;           // CRC-32 of the input
        bool done = false;
    };
    struct Task {
        enum Kind { entry, data, end } kind = entry;
        std::string name;  // of the entry
        bool stored = false;
        bool zip64 = false;
        std::shared_ptr<Block> block;
    };
    void push(Task &&task) noexcept;
    void hand_over() noexcept;
    void write_block(std::string &&data) noexcept;
    void work() noexcept;      // the writing thread
    void compress() noexcept;  // a compressing thread
    void compress_alone(Block &b, std::string_view dictionary) noexcept;
    void run(Task &task) noexcept;
    void open_entry(const Task &task) noexcept;
    void close_entry() noexcept;
    void close_archive() noexcept;
    void put(std::string_view bytes) noexcept;
    void fail(int error) noexcept;
    void recycle(std::string &&buffer) noexcept;

    Output &out_;
    Output *sink_;  // out_, or the spool's output
    std::unique_ptr<OutputFile> spool_file_;
    std::unique_ptr<Output> spool_;
    uint64_t base_ = 0;  // sink_->written() at the archive's start
    // The writing side: the entries so far, the last one open while
    // in_entry_.
    std::vector<zip::Entry> entries_;
    bool in_entry_ = false;
    bool closed_ = false;  // the central directory is written
    std::string header_;   // a record being written
    bool failed_ = false;

    // The renderer's side: the entry being handed over.
    bool stored_ = false;
    std::string pending_;  // its data not yet in a block
    std::string tail_;     // its last 32 KiB so far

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
