// SPDX-License-Identifier: Apache-2.0
#include "threads.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace sc {

namespace {

// Set by the first refusal and never cleared, so installing another reporter later does not bring
// a second report.
std::atomic<bool> g_reported{false};
std::atomic<bool> g_single{false};
std::atomic<void (*)(const std::string &)> g_reporter{nullptr};

void write_to_stderr(const std::string &line) {
    const std::string text = line + "\n";
    // A write may take only part of the text: if 30 of 50 bytes go out, the next pass offers the
    // remaining 20 from offset 30.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(2, text.data() + done, text.size() - done);
        if (n <= 0) return;  // nowhere else to report it
        done += size_t(n);
    }
}

}  // namespace

void report_refused_thread(int error) {
    // The exchange sets the flag and returns its old value in one step, so of several threads
    // refused at once just one goes on to report.
    if (g_reported.exchange(true)) return;
    const std::string line = std::string(program_invocation_short_name) +
                             ": cannot start a thread (" + std::strerror(error) +
                             "): going on with fewer";
    // Loaded once, so that the null test and the call see the same pointer even if another thread
    // changes it in between.
    void (*report)(const std::string &) = g_reporter.load();
    (report != nullptr ? report : &write_to_stderr)(line);
}

void set_refused_thread_reporter(void (*report)(const std::string &line)) {
    g_reporter.store(report);
}

void set_single_threaded(bool on) { g_single.store(on); }
bool single_threaded() { return g_single.load(std::memory_order_relaxed); }

bool start_thread(pthread_t *thread, void *(*fn)(void *)) {
    if (single_threaded()) return false;
    // The error comes back as the return value, not in errno. Default attributes make the thread
    // joinable; on false, *thread holds nothing to join.
    int err = pthread_create(thread, nullptr, fn, nullptr);
    if (err == 0) return true;
    report_refused_thread(err);
    return false;
}

}  // namespace sc
