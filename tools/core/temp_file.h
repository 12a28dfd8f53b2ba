// Temporary files of the host, and their removal when the program is
// stopped by a signal.
//
// Wherever the file system has them, temporary files are anonymous
// (O_TMPFILE): they have no name until they are linked into place, so a
// program killed in any way, SIGKILL included, leaves nothing behind.
// Elsewhere a temporary file gets a name; one that is only read back (a
// spool) loses it at once, and one that becomes an output is registered
// here until it is renamed into place or removed.
//
// SIGINT, SIGTERM and SIGHUP (those of them not ignored when the program
// started) are blocked in every thread and taken by one thread of their
// own (install_cleanup_handlers), which removes the registered files and
// then ends the program by the same signal.  A named
// file is created and registered, renamed and unregistered, under one
// lock that the cleanup takes and keeps: no file can appear on disk
// unregistered, nor be created after the cleanup has run.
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

// Links the anonymous file fd to the new name path; false (errno set) when
// that fails, EEXIST when path exists.
bool link_into_place(int fd, const std::string &path);

// A named temporary file made from pattern (ending in XXXXXX, replaced in
// place) and registered for removal; returns its descriptor and slot, or
// -1 with errno.
int create_registered(std::string *pattern, int *slot);
// Links the anonymous file fd to a registered temporary name made from
// pattern (the XXXXXX at its end replaced), for a rename over an existing
// file; its slot, or -1 with errno.
int link_registered(int fd, const std::string &pattern, std::string *name);
// Renames a registered temporary file over target and unregisters it;
// false with errno when the rename fails (the file is then still there).
bool rename_registered(int slot, const std::string &temp, const std::string &target);
// Removes a registered temporary file and unregisters it.
void remove_registered(int slot, const std::string &temp);

// Blocks the terminating signals in this thread and every thread it
// starts later, and starts the thread that cleans up when one arrives.
// Called once, before any other thread is started.
void install_cleanup_handlers();

}  // namespace sc

#endif
