// SPDX-License-Identifier: Apache-2.0
// An output of a scratch run (sync=False): written as an anonymous
// temporary file in the target's folder and put in place once complete,
// as every output is, but without any sync, so that the run costs no
// write-back of the disk.  After a crash of the machine such a file may
// be empty or missing; after a crash of the program it is complete or
// absent as ever.  A target that is no regular file (a device, a pipe)
// and a file system without anonymous files are left to sc::OutputFile,
// which writes the former in place and syncs the latter as usual.
#ifndef VS_SPT_PYTHON_SCRATCH_FILE_H
#define VS_SPT_PYTHON_SCRATCH_FILE_H

#include <memory>
#include <string>

#include "output_file.h"

namespace vs_spt_python {

class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile() { abandon(); }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    // The file at path; false with *error (and error()) as OutputFile.
    bool open(const std::string &path, std::string *error);
    int fd() const { return fallback_ ? fallback_->fd() : fd_; }
    int error() const { return fallback_ ? fallback_->open_errno() : errno_; }
    // Puts the file in place; false with *error, the target untouched.
    bool commit(std::string *error);
    void abandon();

private:
    int fd_ = -1;
    int errno_ = 0;
    bool replace_ = false;  // the target existed at open
    std::string target_;
    std::unique_ptr<sc::OutputFile> fallback_;
};

}  // namespace vs_spt_python

#endif
