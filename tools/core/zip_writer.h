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
// Compression runs on a thread of its own, beside the renderer: the
// renderer hands over its XML in blocks (write() takes the block's buffer
// and gives back an empty one), a few blocks at most wait, and the thread
// makes every call into minizip, in order.  From construction until
// finish() has returned, the Output is the thread's: nothing else may
// write to it.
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
    ~ZipWriter();   // finishes the archive if finish() was not called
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
    struct Task {
        enum Kind { entry, data, end } kind;
        std::string bytes;    // data; the entry's name
        bool stored = false;
        bool large = false;
    };
    void push(Task &&task) noexcept;
    void work() noexcept;                // the compressing thread
    void run(Task &task) noexcept;
    void open_entry(const Task &task) noexcept;
    void close_archive() noexcept;
    void fail(int error) noexcept;

    Output &out_;
    Output *sink_;                       // out_, or the spool's output
    std::unique_ptr<OutputFile> spool_file_;
    std::unique_ptr<Output> spool_;
    uint64_t base_ = 0;                  // sink_->written() at the archive's start
    uint64_t position_ = 0;              // where minizip writes, from base_
    uint64_t end_ = 0;                   // bytes of the archive so far
    void *zip_ = nullptr;                // zipFile
    bool in_entry_ = false;
    bool failed_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> tasks_;             // waiting for the thread
    std::vector<std::string> spare_;     // emptied data buffers
    std::thread thread_;
    bool finished_ = false;
};

}  // namespace sc

#endif
