// SPDX-License-Identifier: Apache-2.0
// The progress bar on standard error.
//
// Shown only when standard error is a terminal and the work is long: many
// files or many bytes, and still running after half a second.  It is drawn
// by a thread of its own from two counters that the conversions advance
// (bytes read, files done), and cleared before any message is written, so
// messages and bar never share a line.
#ifndef SPRINT_CONVERT_PROGRESS_H
#define SPRINT_CONVERT_PROGRESS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace sc {

class Progress {
public:
    // enabled: the user has not turned it off; the terminal test and the
    // size of the work are checked here.
    Progress(bool enabled, uint64_t total_files, uint64_t total_bytes);
    ~Progress();  // stops and clears the bar

    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> files{0};

    // Writes one line to standard error, clearing the bar first.
    void message(const std::string &line);

private:
    void run();
    void draw();   // with mutex_ held
    void clear();  // with mutex_ held

    bool active_ = false;
    bool shown_ = false;
    bool stop_ = false;
    uint64_t total_files_;
    uint64_t total_bytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace sc

#endif
