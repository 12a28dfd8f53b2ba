// SPDX-License-Identifier: Apache-2.0
#include "batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "escape.h"
#include "input.h"
#include "output.h"
#include "output_file.h"
#include "progress.h"
#include "temp_file.h"
#include "threads.h"

namespace sc {

namespace {

constexpr const char *kProgram = "sprint-convert";

// Outputs to files are committed in groups of this many (see
// output_file.h): one sync of the group's file system and one of each
// folder, in place of a sync of every file and its folder.
constexpr size_t kCommitGroup = 64;

// How an input or output is named in messages.
std::string label(const std::string &name) {
    return name == "-" ? "standard input" : message_name(name);
}

// One input and what became of it.  A batch holds one per input from the
// start, so it is kept small: the input's name stays in the Batch, and the
// files exist only while the input is converted and committed.
struct Task {
    const std::string *input = nullptr;  // in Batch::inputs
    std::string target;                  // empty: standard output
    std::string error;                   // "WHAT: reason" once failed
    std::unique_ptr<OutputFile> output;  // the file at target, until committed
    std::unique_ptr<OutputFile> spool;   // standard output, gathered by a worker
    bool spooled = false;
    bool done = false;
};

struct Run {
    const Job &job;
    Progress &progress;
};

// Converts one input into its output file, or into out (standard output or
// a spool).  Leaves task.error set on failure.
void convert_task(Run &run, Task &task, Output *direct) {
    const std::string &name = *task.input;
    Input input;
    input.progress = &run.progress.bytes;
    std::string error;
    if (!input.open(name, &error)) {
        task.error = label(name) + ": " + error;
        return;
    }
    // X >> X would write the output into the file being read.
    if (task.target.empty() && input.is_open_file(1)) {
        task.error = "standard output: the output would be written into its own input " +
                     label(name);
        return;
    }
    if (direct != nullptr) {
        if (!convert_document(run.job, input, name, *direct, &error))
            task.error = label(name) + ": " + error;
        return;
    }
    // Standard input counts too: -o X - < X would replace X.
    if (!task.target.empty() && input.is_file(task.target)) {
        task.error = label(task.target) + ": the output would replace its own input";
        return;
    }
    // Standard output, with several jobs, is gathered in a spool and copied
    // in input order; like a serial run it then holds whatever an input
    // that failed half-way had produced.
    // A failure of the spool is told of its input, whose output it was.
    const bool spool = task.target.empty();
    std::unique_ptr<OutputFile> &slot = spool ? task.spool : task.output;
    slot = std::make_unique<OutputFile>();
    OutputFile &file = *slot;
    bool opened = spool ? file.open_spool(&error) : file.open_file(task.target, &error);
    if (!opened) {
        task.error = (spool ? label(name) : label(task.target)) + ": " + error;
        return;
    }
    Output out(file.fd());
    bool ok = convert_document(run.job, input, name, out, &error);
    bool written = out.flush();
    if (!ok) task.error = label(name) + ": " + error;
    else if (!written && spool)
        task.error = label(name) + ": cannot write its output to a temporary file in " +
                     temp_folder() + ": " + std::strerror(out.error());
    else if (!written) task.error = label(task.target) + ": " + std::strerror(out.error());
    if (spool) {
        task.spooled = true;
        return;
    }
    // A complete output waits for its group's commit (run_batch).
    // Its data goes to disk meanwhile.
    if (!task.error.empty()) file.abandon();
    else file.start_writeback();
}

// Commits the pending outputs of a group of tasks together; an output that
// cannot be committed becomes its task's error.
void commit_group(const std::vector<Task *> &group) {
    std::vector<OutputFile *> files;
    std::vector<Task *> owners;
    for (Task *task : group)
        if (task->output != nullptr && task->output->pending()) {
            files.push_back(task->output.get());
            owners.push_back(task);
        }
    std::vector<std::string> errors(files.size());
    commit_outputs(files.data(), files.size(), errors.data());
    for (size_t i = 0; i < owners.size(); ++i)
        if (!errors[i].empty()) owners[i]->error = label(owners[i]->target) + ": " + errors[i];
    for (Task *task : group) task->output.reset();
}

// Copies a spooled output to standard output.  False on a write error.
bool copy_spool(Task &task, Output &out) {
    std::unique_ptr<OutputFile> spool = std::move(task.spool);
    if (!spool->rewind_for_reading()) return true;
    static thread_local char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(spool->fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.write(buffer, size_t(n));
    }
    return out.flush();
}

// Where a refused thread is reported while a batch runs: through its
// progress bar.
Progress *g_progress = nullptr;
void report_through_progress(const std::string &line) { g_progress->message(line); }

}  // namespace

int run_batch(const Batch &batch, const Job &job) {
    std::string error;
    std::vector<Task> tasks(batch.inputs.size());
    // The sizes only serve the progress bar, which a terminal alone shows.
    const bool may_show = batch.progress && isatty(2);
    uint64_t total_bytes = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const std::string &input = batch.inputs[i];
        tasks[i].input = &input;
        struct stat st;
        if (may_show && input != "-" && stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total_bytes += uint64_t(st.st_size);
        if (!batch.output.empty() && batch.output != "-") tasks[i].target = batch.output;
        if (!batch.output_dir.empty())
            tasks[i].target = output_path(batch.output_dir, input, batch.extension);
    }
    // Two inputs of the same name would overwrite each other's output.
    if (!batch.output_dir.empty()) {
        std::unordered_map<std::string_view, size_t> first;  // by output: its first input
        first.reserve(tasks.size());
        for (size_t i = 0; i < tasks.size(); ++i) {
            auto [at, fresh] = first.emplace(tasks[i].target, i);
            if (fresh) continue;
            tasks[i].error = label(*tasks[i].input) + ": its output " + label(tasks[i].target) +
                             " is also that of " + label(*tasks[at->second].input);
            tasks[i].done = true;
        }
    }

    int status = 0;
    Progress progress(may_show, tasks.size(), total_bytes);
    g_progress = &progress;
    set_refused_thread_reporter(&report_through_progress);
    struct Restore {
        ~Restore() { set_refused_thread_reporter(nullptr); }
    } restore;
    if (!batch.output_dir.empty() && !make_directories(batch.output_dir, &error)) {
        progress.message(std::string(kProgram) + ": " + label(batch.output_dir) + ": " + error);
        return 1;
    }

    Run run{job, progress};

    bool to_stdout = batch.output_dir.empty() && (batch.output.empty() || batch.output == "-");
    Output stdout_buffer(1);
    bool stdout_broken = false;
    // A reader of standard output that went away ends the run as it would
    // end any program that writes to a pipe: by SIGPIPE, quietly (after the
    // cleanup), unless SIGPIPE is ignored; then the error is reported.
    auto stdout_failed = [&] {
        stdout_broken = true;
        if (stdout_buffer.error() == EPIPE) end_by_broken_pipe();
    };
    // Tasks finished in input order, reported once their outputs are
    // committed, so that messages keep the order of the inputs.
    std::vector<Task *> group;
    auto report_group = [&] {
        commit_group(group);
        for (Task *task : group) {
            if (!task->error.empty()) {
                progress.message(std::string(kProgram) + ": " + task->error);
                status = 1;
            }
            progress.files.fetch_add(1, std::memory_order_relaxed);
        }
        group.clear();
    };
    auto finish = [&](Task &task) {
        if (task.spooled && !stdout_broken && !copy_spool(task, stdout_buffer)) stdout_failed();
        task.spool.reset();
        group.push_back(&task);
        if (to_stdout || group.size() >= kCommitGroup) report_group();
    };
    auto report_stdout = [&] {
        progress.message(std::string(kProgram) +
                         ": standard output: " + std::strerror(stdout_buffer.error()));
        status = 1;
    };
    auto run_serially = [&](size_t from) {
        for (size_t i = from; i < tasks.size() && !stdout_broken; ++i) {
            Task &task = tasks[i];
            if (!task.done) {
                convert_task(run, task, to_stdout ? &stdout_buffer : nullptr);
                // Written out per input, so that its output comes before a
                // message about the next.
                if (to_stdout && !stdout_buffer.flush()) stdout_failed();
            }
            finish(task);
        }
    };

    unsigned jobs = batch.jobs < tasks.size() ? batch.jobs : unsigned(tasks.size());
    if (jobs <= 1) {
        run_serially(0);
    } else {
        // Workers take the inputs in order; results are reported (and
        // standard output copied) in input order, so the run looks exactly
        // like a serial one.
        std::mutex mutex;
        std::condition_variable cv;
        std::atomic<size_t> next{0};
        std::atomic<bool> quit{false};
        // A finished task keeps its output (or spool) open until its group
        // is committed and reported; workers run at most this many tasks
        // ahead of that, so that open files stay few however long the
        // batch: the group being committed, the next one, which the
        // workers fill meanwhile, and a task in hand for each.
        const size_t ahead = 2 * kCommitGroup + size_t(jobs);
        size_t released = 0;  // tasks reported, their files closed; under mutex
        auto work = [&] {
            for (;;) {
                size_t i = next.fetch_add(1);
                if (i >= tasks.size() || quit.load()) break;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    cv.wait(lock, [&] { return i < released + ahead || quit.load(); });
                }
                if (quit.load()) break;
                if (!tasks[i].done) convert_task(run, tasks[i], nullptr);
                std::lock_guard<std::mutex> lock(mutex);
                tasks[i].done = true;
                cv.notify_all();
            }
        };
        // As many workers as the system gives, down to none: the calling
        // thread then converts the batch alone.
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < jobs; ++w) {
            std::thread worker;
            if (!start_thread(&worker, work)) break;
            workers.push_back(std::move(worker));
        }
        size_t i = 0;
        for (; !workers.empty() && i < tasks.size(); ++i) {
            Task &task = tasks[i];
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [&] { return task.done; });
            }
            finish(task);
            std::lock_guard<std::mutex> lock(mutex);
            if (group.empty()) released = i + 1;
            if (stdout_broken) quit.store(true);
            cv.notify_all();
            if (quit.load()) break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit.store(true);
            cv.notify_all();
        }
        for (auto &w : workers) w.join();
        if (workers.empty()) run_serially(0);
    }
    report_group();
    if (to_stdout && !stdout_broken && !stdout_buffer.flush()) stdout_failed();
    // The last error standard output can give is that of close(): a file
    // on a network file system may report a failed write only then.
    if (to_stdout && !stdout_broken && close(1) != 0 && errno != EINTR && errno != EBADF) {
        stdout_buffer.fail(errno);
        stdout_broken = true;
    }
    if (stdout_broken) report_stdout();
    return status;
}

}  // namespace sc
