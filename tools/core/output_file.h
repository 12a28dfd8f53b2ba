// SPDX-License-Identifier: Apache-2.0
// Where one output goes, written so that an error never leaves a
// half-written or truncated file behind.
//
// A regular file (new, or one to replace) is written as a temporary file
// in the same folder, anonymous where the file system allows it (see
// temp_file.h), flushed to disk and put in place only once everything was
// written: until then the target keeps its old contents, and after a
// failure the temporary file is removed and the target is left as it was.
// A replaced file keeps its permission bits; a new one gets those that the
// umask allows; a symbolic link to a file is written through (the file is
// replaced, the link stays).  An existing target that is no regular file
// (a terminal, a pipe, /dev/null) is written in place: it cannot be
// replaced, and renaming over a device would be wrong.  Standard output is
// written as it comes.
//
// Durability: a file is synced (fsync) and closed before it takes the
// target's name, and the folder is synced after, so that after a crash the
// target holds either its old or its complete new contents, and a name
// reported written stays.  An error of the sync or of close() (which a
// network or FUSE file system may report only then) fails that output.  A
// batch commits its outputs in groups (commit_outputs): the files of a
// group are synced, several at once, then put in place, then each folder
// is synced once, which costs far less than two syncs one after the other
// for every file.
#ifndef SPT_HOST_OUTPUT_FILE_H
#define SPT_HOST_OUTPUT_FILE_H

#include <cstddef>
#include <string>

#include "temp_file.h"  // install_cleanup_handlers

namespace sc {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // abandons an uncommitted temporary file
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // An anonymous temporary file in $TMPDIR (or /tmp), read back with
    // rewind_for_reading(); for outputs gathered before they are copied.
    bool open_spool(std::string *error);
    // The file at path.  Fails (and touches nothing) when path is a
    // folder or the folder cannot take a new file.
    bool open_file(const std::string &path, std::string *error);

    int fd() const { return fd_; }
    // The errno of the last failed open_file() or commit().
    int open_errno() const { return errno_; }

    // True for an output written through a temporary file, not yet
    // committed.
    bool pending() const { return fd_ >= 0 && kind_ >= Kind::anonymous; }

    // A scratch output: put in place as every output is, once complete,
    // but without any sync, so that a run costs no write-back of the disk.
    // After a crash of the machine it may be empty or missing; after a
    // crash of the program it is complete or absent as ever.
    void leave_unsynced() { synced_ = false; }

    // Starts writing a complete temporary file's data to disk, without
    // waiting (sync_file_range): its writer calls it, so that the sync of
    // its commit finds the data on its way, while other work goes on.
    void start_writeback();

    // Makes the output final: for a temporary file sync, put it in place
    // and sync its folder.  False with *error if any of that failed; the
    // temporary file is then gone and the target untouched (or, should only
    // the folder's sync fail, in place but perhaps not yet on disk).
    bool commit(std::string *error);
    // Gives the output up: removes the temporary file (or leaves a file
    // written in place as it is, which is all that can be done).
    void abandon();

    // Spool only: position at the start for reading.
    bool rewind_for_reading();

private:
    friend void commit_outputs(OutputFile *const *, size_t, std::string *);
    enum class Kind {
        none,
        spool,      // anonymous, read back
        in_place,   // a device or pipe, written as it is
        anonymous,  // O_TMPFILE in the target's folder, linked at commit
        named,      // temp_, registered for cleanup, renamed at commit
    };
    // Puts a synced temporary file in place; false with *error.
    bool place(std::string *error);
    void close_fd();
    // Closes fd_; false with errno_ when close() reported an error.
    bool close_checked();

    int fd_ = -1;
    Kind kind_ = Kind::none;
    bool replace_ = false;  // the target existed at open
    std::string target_;
    std::string temp_;  // Kind::named: the temporary file's name
    int slot_ = -1;     // cleanup registry slot of temp_
    int errno_ = 0;
    bool synced_ = true;  // see leave_unsynced()
};

// Commits count pending outputs together (see above); errors[i] is left
// empty for an output committed, else set to the reason.
void commit_outputs(OutputFile *const *files, size_t count, std::string *errors);

// Reads the umask once: new outputs get 0666 & ~umask.
void remember_umask();

// mkdir -p; false with *error.
bool make_directories(const std::string &path, std::string *error);

}  // namespace sc

#endif
