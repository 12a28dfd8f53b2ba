// SPDX-License-Identifier: Apache-2.0
// Temporary files of the host, and their removal when the program is
// stopped by a signal.
//
// Wherever the file system has them, temporary files are anonymous
// (O_TMPFILE): they have no name until they are linked into place, so a
// new output leaves nothing behind however the program ends, SIGKILL
// included.  A named temporary file is needed where the file system has
// no anonymous ones, and for the moment of a rename when an existing
// output is replaced (a link cannot replace a name).  Such names are made
// in a private folder of this run inside the output's folder
// (.sprint-convert-XXXXXX, mode 0700, made at its first use), which the
// run holds locked (flock) and removes at exit.  A spool (a temporary file
// only read back) loses its name at once.
//
// The terminating signals (every signal whose default action ends the
// process and that the kernel does not raise for a fault of the program
// itself: SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
// SIGUSR2, SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSTKFLT,
// SIGPWR and the real-time signals; those not ignored when the program
// started) are blocked in every thread and taken by one thread of their
// own (install_cleanup_handlers), which removes the registered files and
// the private folders and then ends the program by the same signal.  A
// named file is created and registered, renamed and unregistered, under
// one lock that the cleanup takes and keeps: no file can appear on disk
// unregistered, nor be created after the cleanup has run.
//
// The signals of a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGABRT, SIGSYS) are cleaned up after in the same way when another
// process sends them; raised by a fault of the program itself they keep
// their default action (or a sanitizer's), so that the crash is reported
// and dumped as it happened.
//
// What only SIGKILL or a crash can leave is a private folder, with at most
// the files being renamed or written at that moment.  The next
// run that needs a private folder in the same folder removes every such
// folder of the same user whose lock nobody holds.
#ifndef SPT_HOST_TEMP_FILE_H
#define SPT_HOST_TEMP_FILE_H

#include <string>

namespace sc {

// $TMPDIR, or /tmp.
std::string temp_folder();

// A new anonymous file for reading and writing in folder (it leaves no
// name behind at any time); -1 with *error on failure.
int open_anonymous_file(const std::string &folder, std::string *error);

// An anonymous file to be linked into place, or -1 when the file system of
// folder has none (errno then says why: the caller falls back to a named
// file).  mode: the permission bits of the file once linked.
int open_unlinked_output(const std::string &folder, unsigned mode);

// A descriptor that holds the file of fd without being open for reading
// or writing (O_PATH): it keeps an anonymous file linkable after fd is
// closed, so that close() can report a late write error before the file
// takes a name.  -1 with errno.
int hold_file(int fd);

// Links the file of descriptor fd (open, or held by hold_file) to the new
// name path; false (errno set) when that fails, EEXIST when path exists.
bool link_into_place(int fd, const std::string &path);

// A named temporary file for an output named base in folder, made in the
// run's private folder there and registered for removal; returns its
// descriptor, with its name and slot, or -1 with errno.
int create_registered(const std::string &folder, const std::string &base, std::string *name,
                      int *slot);
// Links the file of descriptor fd to a registered temporary name for base
// in the private folder in folder, for a rename over an existing file; its
// slot, or -1 with errno.
int link_registered(int fd, const std::string &folder, const std::string &base, std::string *name);
// Renames a registered temporary file over target and unregisters it;
// false with errno when the rename fails (the file is then still there).
bool rename_registered(int slot, const std::string &temp, const std::string &target);
// Removes a registered temporary file and unregisters it.
void remove_registered(int slot, const std::string &temp);

// Blocks the terminating signals in this thread and every thread it
// starts later, and starts the thread that cleans up when one arrives.
// Called once, before any other thread is started.
void install_cleanup_handlers();

// After a write to a pipe whose reader is gone (EPIPE): when SIGPIPE is
// among the signals handled, cleans up as for a signal and ends the
// program by SIGPIPE, quietly, as a program without a handler would end;
// returns when SIGPIPE was ignored at start (the caller then reports the
// failed write).
void end_by_broken_pipe();

}  // namespace sc

#endif
