// SPDX-License-Identifier: Apache-2.0
// Stopping conversions: Ctrl-C, a reader gone, the interpreter's exit.
//
// A conversion runs with the Python lock released, inside the filter's
// calls, which are C++ frames that cannot be unwound.  Two things must
// never happen there:
//
// - A thread taking the lock back while the interpreter is finalizing:
//   CPython then ends the thread with pthread_exit, whose forced unwinding
//   aborts the process when it reaches a noexcept frame (a destructor, the
//   filter's callbacks).  So the module stops every conversion at the
//   interpreter's exit, before finalizing begins: an atexit handler sets
//   the shutdown flag and waits until no thread is left without the lock
//   (every conversion sees the flag at its next read and ends).  Such a
//   thread (a daemon thread: the others were joined before atexit) does
//   not take the lock back at all: it waits for the end of the process,
//   as it would have been stopped in the end, without an exception that
//   its code would report on the way out.  A conversion started later is
//   refused before it lets the lock go.
// - A conversion that cannot be interrupted: the Input asks should_stop()
//   before each read (every 2048 bytes), which on the main thread polls
//   Python's signal handlers every kSignalPoll, so that Ctrl-C stops a
//   conversion of any size within a fraction of a second.
#ifndef VS_SPT_PYTHON_INTERRUPT_H
#define VS_SPT_PYTHON_INTERRUPT_H

#include <Python.h>
#include <pythread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vs_spt_python {

inline std::atomic<bool> g_shutdown{false};  // the interpreter is exiting
inline std::atomic<int> g_unlocked{0};       // threads inside an Unlocked
inline std::atomic<int> g_parked{0};         // of them, waiting for the end of the process
inline std::mutex g_unlocked_mutex;
inline std::condition_variable g_unlocked_none;
inline unsigned long g_main_thread = 0;  // set at import

inline bool on_main_thread() noexcept { return PyThread_get_thread_ident() == g_main_thread; }

// May this thread take the Python lock now?  Not once the interpreter is
// exiting, except on the thread that runs the exit.
inline bool lock_allowed() noexcept {
    return !g_shutdown.load(std::memory_order_acquire) || on_main_thread();
}

// The Python lock released for the life of the object (in place of
// pybind11's gil_scoped_release, which takes it back in a destructor
// whatever the interpreter's state).
class Unlocked {
public:
    Unlocked() noexcept {
        g_unlocked.fetch_add(1, std::memory_order_acq_rel);
        state_ = PyEval_SaveThread();
    }
    ~Unlocked() {
        if (!lock_allowed()) park();
        PyEval_RestoreThread(state_);
        g_unlocked.fetch_sub(1, std::memory_order_acq_rel);
        notify();
    }
    Unlocked(const Unlocked &) = delete;
    Unlocked &operator=(const Unlocked &) = delete;

private:
    static void notify() {
        std::lock_guard<std::mutex> lock(g_unlocked_mutex);
        g_unlocked_none.notify_all();
    }
    // Taking the lock once the interpreter finalizes would end the thread
    // by a forced unwinding through frames that cannot unwind.
    [[noreturn]] static void park() noexcept {
        g_parked.fetch_add(1, std::memory_order_acq_rel);
        notify();
        for (;;) pause();
    }

    PyThreadState *state_;
};

// The atexit handler: stops the conversions and waits (at most kExitWait)
// until every other thread that let the lock go is parked.
inline void stop_for_exit() {
    constexpr auto kExitWait = std::chrono::seconds(2);
    g_shutdown.store(true, std::memory_order_release);
    Unlocked unlocked;  // counts itself
    std::unique_lock<std::mutex> lock(g_unlocked_mutex);
    g_unlocked_none.wait_for(lock, kExitWait, [] {
        return g_unlocked.load(std::memory_order_acquire) -
                   g_parked.load(std::memory_order_acquire) <=
               1;
    });
}

// What the Input of one conversion asks before each read.
struct Stop {
    static constexpr uint64_t kSignalPoll = 50'000'000;  // ns between polls of Python's signals

    std::atomic<bool> requested{false};  // the consumer is gone
    bool poll_signals = false;           // made on the main thread
    bool interrupted = false;            // a signal handler raised (the exception is pending)
    uint64_t next_poll = 0;

    Stop() : poll_signals(on_main_thread()) {}

    static bool check(void *context) noexcept {
        Stop &self = *static_cast<Stop *>(context);
        if (g_shutdown.load(std::memory_order_relaxed)) return true;
        if (self.requested.load(std::memory_order_relaxed) || self.interrupted) return true;
        if (!self.poll_signals) return false;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        const uint64_t ns = uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
        if (ns < self.next_poll) return false;
        self.next_poll = ns + kSignalPoll;
        PyGILState_STATE state = PyGILState_Ensure();
        self.interrupted = PyErr_CheckSignals() != 0;
        PyGILState_Release(state);
        return self.interrupted;
    }
};

}  // namespace vs_spt_python

#endif
