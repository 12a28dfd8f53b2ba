// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <unistd.h>

#include "temp_file.h"
#include "threads.h"

namespace sc {

namespace {
constexpr uint64_t kManyFiles = 20;
// Reaching either threshold is enough: 32u << 20 is 33554432 bytes, so a single file of 32 MiB
// qualifies.
constexpr uint64_t kManyBytes = 32u << 20;
constexpr auto kDelay = std::chrono::milliseconds(500);
constexpr auto kPeriod = std::chrono::milliseconds(100);

// A write may take only part of the text, so the loop goes on from where it stopped.
void write_all(const char *text, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(2, text, size);
        if (n < 0 && errno == EINTR) continue;
        // A reader of the messages that went away ends the run, as it
        // would without the cleanup; any other failure of standard error
        // has nowhere else to be reported.
        if (n < 0 && errno == EPIPE) end_by_broken_pipe();
        if (n <= 0) return;
        text += n;
        size -= size_t(n);
    }
}
}  // namespace

Progress::Progress(bool enabled, uint64_t total_files, uint64_t total_bytes) :
    total_files_(total_files), total_bytes_(total_bytes) {
    // From here active_ tells the destructor whether there is a thread to join.
    active_ = enabled && isatty(2) && (total_files >= kManyFiles || total_bytes >= kManyBytes);
    // Without a thread of its own there is no bar.
    if (active_ && !start_thread(&thread_, [this] { run(); })) active_ = false;
}

Progress::~Progress() {
    if (!active_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so run() cannot miss it between testing stop_ and going to sleep.
        stop_ = true;
    }
    wake_.notify_all();
    // Joined with the mutex released, since run() must take it again to return from its wait.
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    clear();
}

void Progress::message(const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    clear();
    std::string text = line + "\n";
    write_all(text.data(), text.size());
}

void Progress::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A run that ends within the delay returns here, with no bar drawn.
    if (wake_.wait_for(lock, kDelay, [this] { return stop_; })) return;
    while (!stop_) {
        draw();
        // The wait releases the mutex, which lets message() in between two drawings.
        wake_.wait_for(lock, kPeriod, [this] { return stop_; });
    }
}

void Progress::draw() {
    uint64_t done_bytes = bytes.load(std::memory_order_relaxed);
    uint64_t done_files = files.load(std::memory_order_relaxed);
    // Without a byte total the files count instead, and a zero file total divides by 1.
    double fraction = total_bytes_ > 0
                          ? double(done_bytes) / double(total_bytes_)
                          : double(done_files) / double(total_files_ ? total_files_ : 1);
    if (fraction > 1) fraction = 1;
    constexpr int kWidth = 30;
    // Rounded down: 48 of 64 MiB gives 0.75, so 22 of 30 cells and 75%.
    int filled = int(fraction * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    char line[160];
    int n = std::snprintf(line, sizeof line, "\r[%s] %3d%%  %llu/%llu files  %.1f/%.1f MiB\033[K",
                          bar, int(fraction * 100), (unsigned long long)done_files,
                          (unsigned long long)total_files_, double(done_bytes) / 1048576.0,
                          double(total_bytes_) / 1048576.0);
    // snprintf returns the untruncated length, so a cut line is written as 159 characters, without
    // its terminator.
    if (n > 0) write_all(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    shown_ = true;
}

void Progress::clear() {
    if (!shown_) return;
    write_all("\r\033[K", 4);
    shown_ = false;
}

}  // namespace sc
