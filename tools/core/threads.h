// SPDX-License-Identifier: Apache-2.0
// Starting a thread where the system may refuse one.
//
// A thread can be refused (EAGAIN: the user's process limit, RLIMIT_NPROC
// or `ulimit -u`, or no memory for its stack).  The hosts then go on with
// the threads they have, down to the calling thread alone, and the first
// refusal in the process is reported once: "PROGRAM: cannot start a
// thread (reason): going on with fewer".
#ifndef SPT_HOST_THREADS_H
#define SPT_HOST_THREADS_H

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace sc {

// Reports the first refused thread of the process (see above); later
// refusals say nothing.
void report_refused_thread(int error);

// Where that report goes: by default a line on standard error; a host
// with a progress bar passes its own writer (which must outlive every
// thread that may start another).  Null restores the default.
void set_refused_thread_reporter(void (*report)(const std::string &line));

// Whether the hosts start no thread at all, as if every one were refused,
// without a report: everything then runs on the calling thread.  For a
// host that wants its work repeatable and cheap (the fuzz targets).
void set_single_threaded(bool on);
bool single_threaded();

// Starts fn(nullptr) on a new thread; false, reported, when refused.
bool start_thread(pthread_t *thread, void *(*fn)(void *));

// Starts fn on a new thread into *thread; false, reported, when refused.
template <typename Fn>
bool start_thread(std::thread *thread, Fn &&fn) {
    if (single_threaded()) return false;
    try {
        *thread = std::thread(std::forward<Fn>(fn));
        return true;
    } catch (const std::system_error &e) {
        report_refused_thread(e.code().value());
        return false;
    }
}

}  // namespace sc

#endif
