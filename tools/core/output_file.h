// Where one output goes, written so that an error never leaves a
// half-written or truncated file behind.
//
// A regular file (new, or one to replace) is written as a temporary file
// in the same folder, flushed to disk and renamed over the target only
// once everything was written: until then the target keeps its old
// contents, and after a failure the temporary file is removed and the
// target is left as it was.  A replaced file keeps its permission bits; a
// new one gets those that the umask allows.  An existing target that is no
// regular file (a terminal, a pipe, /dev/null) is written in place: it
// cannot be replaced, and renaming over a device would be wrong.
// Standard output is written as it comes.
//
// Should the program be killed by SIGINT, SIGTERM or SIGHUP, the temporary
// files being written are removed first (install_cleanup_handlers).
#ifndef SPT_HOST_OUTPUT_FILE_H
#define SPT_HOST_OUTPUT_FILE_H

#include <string>

namespace sc {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();   // abandons an uncommitted temporary file
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Standard output.
    void open_stdout();
    // An anonymous temporary file in $TMPDIR (or /tmp), read back with
    // rewind_for_reading(); for outputs gathered before they are copied.
    bool open_spool(std::string *error);
    // The file at path.  Fails (and touches nothing) when path is a
    // folder or the folder cannot take a new file.
    bool open_file(const std::string &path, std::string *error);

    int fd() const { return fd_; }
    // The errno of the last failed open_file() or commit().
    int open_errno() const { return errno_; }

    // Makes the output final: for a temporary file fsync, close and rename
    // over the target.  False with *error if any of that failed; the
    // temporary file is then gone and the target untouched.
    bool commit(std::string *error);
    // Gives the output up: removes the temporary file (or leaves a file
    // written in place as it is, which is all that can be done).
    void abandon();

    // Spool only: position at the start for reading.
    bool rewind_for_reading();

private:
    int fd_ = -1;
    bool owns_fd_ = false;
    std::string target_;
    std::string temp_;      // empty unless writing through a temporary file
    int slot_ = -1;         // cleanup registry slot of temp_
    int errno_ = 0;
};

// Removes registered temporary files when a terminating signal arrives.
void install_cleanup_handlers();

// Reads the umask once: new outputs get 0666 & ~umask.
void remember_umask();

// True when both paths name one existing file (an output that would
// replace its own input).
bool same_file(const std::string &a, const std::string &b);

// mkdir -p; false with *error.
bool make_directories(const std::string &path, std::string *error);

}  // namespace sc

#endif
