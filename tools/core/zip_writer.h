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
// Errors of the container end in the Output (Output::fail), where the host
// checks every output: a zip that could not be made whole is a failed
// write, never a truncated file reported as written.
#ifndef SPT_HOST_ZIP_WRITER_H
#define SPT_HOST_ZIP_WRITER_H

#include <cstdint>
#include <memory>
#include <string_view>

#include "output.h"

namespace sc {

class OutputFile;

class ZipWriter {
public:
    explicit ZipWriter(Output &out);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // Starts an entry; the one before it is closed.  stored: no
    // compression (the ODF mimetype entry).  large: the entry may pass
    // 4 GiB, and gets the zip64 fields for that.
    void begin_entry(const char *name, bool stored = false, bool large = false) noexcept;
    // Data of the entry begun last.
    void write(std::string_view data) noexcept;
    // Closes the last entry and writes the central directory.
    void finish() noexcept;

    // The callbacks of minizip's file functions, on this sink.
    uint64_t position() const noexcept { return position_; }
    bool seek(uint64_t position) noexcept;
    void put(const void *data, size_t size) noexcept;

private:
    void fail(int error) noexcept;

    Output &out_;
    Output *sink_;                       // out_, or the spool's output
    std::unique_ptr<OutputFile> spool_file_;
    std::unique_ptr<Output> spool_;
    uint64_t base_;                      // sink_->written() at the archive's start
    uint64_t position_ = 0;              // where minizip writes, from base_
    uint64_t end_ = 0;                   // bytes of the archive so far
    void *zip_ = nullptr;                // zipFile
    bool in_entry_ = false;
    bool failed_ = false;
};

}  // namespace sc

#endif
