// sprint-convert: converts documents of the "Sprint" format to text, to a
// trace of the filter's output calls, to JSON Lines or to an HTML page,
// through the filter library loaded at run time.
//
// Every input is converted on its own: an input that fails gives one line
// "sprint-convert: FILE: reason" on standard error and the others are still
// converted.  Exit status 0 when every input was converted, 1 when any
// failed, 2 for a usage error.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "encoding.h"
#include "filter.h"
#include "input.h"
#include "output.h"
#include "output_file.h"
#include "progress.h"
#include "renderer.h"

#ifndef SC_VERSION
#define SC_VERSION "unknown"
#endif

namespace {

constexpr const char *kProgram = "sprint-convert";
constexpr unsigned kMaxJobs = 256;

const char kUsage[] =
    "Usage: sprint-convert [OPTION]... [FILE]...\n"
    "Convert documents of the Sprint format to text, to a trace of the filter's\n"
    "output calls, to JSON Lines or to an HTML page.  With no FILE, or when FILE\n"
    "is -, read standard input.\n"
    "\n"
    "Output:\n"
    "      --to FORMAT       text (the default), trace, json or html\n"
    "      --hidden          include hidden text and the text of ruler records\n"
    "                        (html: show them; they are in the page, hidden)\n"
    "      --encoding NAME   the documents' code page: CP437 (the default) or\n"
    "                        any name that iconv knows\n"
    "  -o, --output FILE     write to FILE (one input only); default: standard\n"
    "                        output\n"
    "      --output-dir DIR  write each output into DIR, named after its input\n"
    "                        with the extension .txt, .trace, .jsonl, .html\n"
    "                        (.chunks with --chunks)\n"
    "\n"
    "Random access:\n"
    "      --chunks          print the chunk index: for each chunk its number,\n"
    "                        start position, paragraph breaks and save area\n"
    "      --chunk N         render chunk N alone, read again from its entry in\n"
    "                        the index (chunks count from 0)\n"
    "\n"
    "Processing:\n"
    "  -j, --jobs N          convert up to N files at a time (default 1); the\n"
    "                        outputs are the same as one at a time\n"
    "      --filter PATH     the filter library; default: $VS_SPT_FILTER, else\n"
    "                        libvs_spt.so beside the program, in the build tree or\n"
    "                        in the installed library folder\n"
    "      --no-progress     never show the progress bar (shown on a terminal\n"
    "                        while long work runs)\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Outputs written to files are replaced only once complete: an error leaves\n"
    "no partial output and an existing output as it was.\n"
    "\n"
    "Exit status: 0 if every input was converted, 1 if any failed, 2 for a\n"
    "usage error.\n";

struct Options {
    const sc::Format *format = nullptr;
    bool hidden = false;
    std::string encoding = "CP437";
    sc::Mode mode = sc::Mode::convert;
    uint32_t chunk = 0;
    std::string output;        // -o
    bool has_output = false;
    std::string output_dir;
    unsigned jobs = 1;
    std::string filter;
    bool progress = true;
    std::vector<std::string> inputs;
};

[[noreturn]] void usage_error(const std::string &message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                 message.c_str(), kProgram);
    std::exit(2);
}

bool parse_unsigned(const std::string &text, unsigned long long max, unsigned long long *out) {
    if (text.empty() || text.size() > 20) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
        if (v > max) return false;
    }
    *out = v;
    return true;
}

Options parse(int argc, char **argv) {
    Options o;
    bool chunks = false, chunk = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        // --name=value, --name value, -x value, -xvalue
        std::string name = arg, value;
        bool has_value = false;
        if (arg.compare(0, 2, "--") == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                has_value = true;
            }
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            has_value = true;
        }
        auto takes_value = [&]() -> std::string {
            if (has_value) return value;
            if (i + 1 >= argc) usage_error("option '" + name + "' needs a value");
            return argv[++i];
        };
        auto no_value = [&] {
            if (has_value) usage_error("option '" + name + "' takes no value");
        };
        if (name == "-h" || name == "--help") {
            no_value();
            std::fputs(kUsage, stdout);
            std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
        } else if (name == "-V" || name == "--version") {
            no_value();
            o.mode = sc::Mode::convert;
            o.inputs.clear();
            o.filter = "\x01version";   // handled by main
            return o;
        } else if (name == "--to") {
            std::string v = takes_value();
            o.format = sc::find_format(v);
            if (o.format == nullptr)
                usage_error("--to " + v + ": unknown format (known: " + sc::format_names() + ")");
        } else if (name == "--hidden") {
            no_value();
            o.hidden = true;
        } else if (name == "--encoding") {
            o.encoding = takes_value();
            if (o.encoding.empty()) usage_error("--encoding: the name is empty");
        } else if (name == "--chunks") {
            no_value();
            chunks = true;
            o.mode = sc::Mode::list_chunks;
        } else if (name == "--chunk") {
            std::string v = takes_value();
            unsigned long long n;
            if (!parse_unsigned(v, UINT32_MAX, &n))
                usage_error("--chunk " + v + ": not a chunk number (0, 1, 2, ...)");
            chunk = true;
            o.chunk = uint32_t(n);
            o.mode = sc::Mode::one_chunk;
        } else if (name == "-o" || name == "--output") {
            o.output = takes_value();
            if (o.output.empty()) usage_error("option '" + name + "': the file name is empty");
            o.has_output = true;
        } else if (name == "--output-dir") {
            o.output_dir = takes_value();
            if (o.output_dir.empty()) usage_error("--output-dir: the folder name is empty");
        } else if (name == "-j" || name == "--jobs") {
            std::string v = takes_value();
            unsigned long long n;
            if (!parse_unsigned(v, ULLONG_MAX / 10, &n) || n == 0 || n > kMaxJobs)
                usage_error(name + " " + v + ": not a number of jobs from 1 to " +
                            std::to_string(kMaxJobs));
            o.jobs = unsigned(n);
        } else if (name == "--filter") {
            o.filter = takes_value();
            if (o.filter.empty()) usage_error("--filter: the path is empty");
        } else if (name == "--no-progress") {
            no_value();
            o.progress = false;
        } else {
            usage_error("unknown option '" + arg + "'");
        }
    }
    if (chunks && chunk) usage_error("--chunks and --chunk exclude each other");
    if (o.has_output && !o.output_dir.empty()) usage_error("-o and --output-dir exclude each other");
    if (o.inputs.empty()) {
        if (isatty(0)) usage_error("no input given (name a file, or - for standard input)");
        o.inputs.push_back("-");
    }
    if (o.has_output && o.inputs.size() > 1)
        usage_error("-o names one output, but " + std::to_string(o.inputs.size()) +
                    " inputs were given (use --output-dir)");
    size_t stdin_count = 0;
    for (const auto &in : o.inputs) stdin_count += in == "-";
    if (stdin_count > 1) usage_error("standard input (-) can be read only once");
    if (stdin_count > 0 && !o.output_dir.empty())
        usage_error("--output-dir cannot name the output of standard input (use -o)");
    if (o.format == nullptr) o.format = sc::find_format("text");
    return o;
}

// The filter: --filter, VS_SPT_FILTER, then the usual places.
std::unique_ptr<sc::Filter> load_filter(const Options &o, std::string *where, std::string *error) {
    std::string path = o.filter;
    if (path.empty()) {
        const char *env = std::getenv("VS_SPT_FILTER");
        if (env != nullptr && *env != '\0') path = env;
    }
    if (path.empty()) {
        for (const auto &candidate : sc::filter_candidates())
            if (access(candidate.c_str(), F_OK) == 0) {
                path = candidate;
                break;
            }
    }
    if (path.empty()) {
        *where = "libvs_spt.so";
        *error = "filter library not found beside the program, in the build tree or in the "
                 "library folder (name it with --filter PATH or VS_SPT_FILTER)";
        return nullptr;
    }
    *where = path;
    if (access(path.c_str(), F_OK) != 0) {
        *error = std::string("filter library: ") + std::strerror(errno);
        return nullptr;
    }
    return sc::Filter::load(path, error);
}

std::string output_extension(const Options &o) {
    return o.mode == sc::Mode::list_chunks ? "chunks" : o.format->extension;
}

// DIR/NAME.EXT for input a/b/NAME.spt.
std::string output_path(const Options &o, const std::string &input) {
    std::string base = sc::display_name(input);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    std::string dir = o.output_dir;
    if (dir.back() != '/') dir += '/';
    return dir + base + "." + output_extension(o);
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// How an input is named in messages.
std::string label(const std::string &input) { return input == "-" ? "standard input" : input; }

// One input and what became of it.
struct Task {
    std::string input;
    std::string target;            // empty: standard output
    std::string error;             // "WHAT: reason" once failed
    sc::OutputFile spool;          // standard output, gathered by a worker
    bool spooled = false;
    bool done = false;
};

struct Run {
    const Options &options;
    sc::Job job;
    sc::Progress &progress;
};

// Converts one input into its output file, or into out (standard output or
// a spool).  Leaves task.error set on failure.
void convert_task(Run &run, Task &task, sc::Output *direct) {
    sc::Input input;
    input.progress = &run.progress.bytes;
    std::string error;
    if (!input.open(task.input, &error)) {
        task.error = label(task.input) + ": " + error;
        return;
    }
    if (direct != nullptr) {
        if (!sc::convert_document(run.job, input, task.input, *direct, &error))
            task.error = label(task.input) + ": " + error;
        return;
    }
    if (!task.target.empty() && task.input != "-" && same_file(task.input, task.target)) {
        task.error = task.target + ": the output would replace its own input";
        return;
    }
    // Standard output, with several jobs, is gathered in a spool and copied
    // in input order; like a serial run it then holds whatever an input
    // that failed half-way had produced.
    sc::OutputFile local;
    const bool spool = task.target.empty();
    sc::OutputFile &file = spool ? task.spool : local;
    bool opened = spool ? file.open_spool(&error) : file.open_file(task.target, &error);
    if (!opened) {
        task.error = (spool ? std::string("standard output") : task.target) + ": " + error;
        return;
    }
    sc::Output out(file.fd());
    bool ok = sc::convert_document(run.job, input, task.input, out, &error);
    bool written = out.flush();
    if (!ok) task.error = label(task.input) + ": " + error;
    else if (!written)
        task.error = (spool ? std::string("temporary output") : task.target) + ": " +
                     std::strerror(out.error());
    if (spool) {
        task.spooled = true;
        return;
    }
    if (!task.error.empty()) file.abandon();
    else if (!file.commit(&error)) task.error = task.target + ": " + error;
}

// Copies a spooled output to standard output.  False on a write error.
bool copy_spool(Task &task, sc::Output &out) {
    if (!task.spool.rewind_for_reading()) return true;
    static thread_local char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(task.spool.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.write(buffer, size_t(n));
    }
    task.spool.abandon();
    return out.flush();
}

int print_version(const Options &o) {
    std::printf("%s %s\n", kProgram, SC_VERSION);
    std::string where, error;
    Options probe = o;
    probe.filter.clear();
    auto filter = load_filter(probe, &where, &error);
    if (filter != nullptr)
        std::printf("filter: %s (built %s %s)\n", filter->path.c_str(), filter->build_date.c_str(),
                    filter->build_time.c_str());
    else
        std::printf("filter: %s: %s\n", where.c_str(), error.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    // A write past a file size limit must fail as a write, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    Options o = parse(argc, argv);
    if (o.filter == "\x01version") return print_version(o);

    std::string error;
    auto encoding = sc::Encoding::open(o.encoding, &error);
    if (encoding == nullptr) usage_error("--encoding " + o.encoding + ": " + error);

    std::string where;
    auto filter = load_filter(o, &where, &error);
    if (filter == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, where.c_str(), error.c_str());
        return 1;
    }

    sc::remember_umask();
    sc::install_cleanup_handlers();

    std::vector<Task> tasks(o.inputs.size());
    uint64_t total_bytes = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        tasks[i].input = o.inputs[i];
        struct stat st;
        if (o.inputs[i] != "-" && stat(o.inputs[i].c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total_bytes += uint64_t(st.st_size);
        if (o.has_output && o.output != "-") tasks[i].target = o.output;
        if (!o.output_dir.empty()) tasks[i].target = output_path(o, o.inputs[i]);
    }
    // Two inputs of the same name would overwrite each other's output.
    if (!o.output_dir.empty())
        for (size_t i = 0; i < tasks.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (tasks[j].target == tasks[i].target && tasks[j].error.empty()) {
                    tasks[i].error = tasks[i].input + ": its output " + tasks[i].target +
                                     " is also that of " + tasks[j].input;
                    tasks[i].done = true;
                    break;
                }

    int status = 0;
    sc::Progress progress(o.progress, tasks.size(), total_bytes);
    if (!o.output_dir.empty() && !sc::make_directories(o.output_dir, &error)) {
        progress.message(std::string(kProgram) + ": " + o.output_dir + ": " + error);
        return 1;
    }

    Run run{o, sc::Job{}, progress};
    run.job.filter = filter.get();
    run.job.format = o.format;
    run.job.encoding = encoding;
    run.job.options.hidden = o.hidden;
    run.job.mode = o.mode;
    run.job.chunk = o.chunk;

    bool to_stdout = o.output_dir.empty() && (!o.has_output || o.output == "-");
    sc::Output stdout_buffer(1);
    bool stdout_broken = false;
    auto finish = [&](Task &task) {
        if (task.spooled && !stdout_broken && !copy_spool(task, stdout_buffer)) stdout_broken = true;
        if (!task.error.empty()) {
            progress.message(std::string(kProgram) + ": " + task.error);
            status = 1;
        }
        progress.files.fetch_add(1, std::memory_order_relaxed);
    };
    auto report_stdout = [&] {
        progress.message(std::string(kProgram) + ": standard output: " +
                         std::strerror(stdout_buffer.error()));
        status = 1;
    };

    unsigned jobs = o.jobs < tasks.size() ? o.jobs : unsigned(tasks.size());
    if (jobs <= 1) {
        for (Task &task : tasks) {
            if (!task.done) {
                convert_task(run, task, to_stdout ? &stdout_buffer : nullptr);
                // Written out per input, so that its output comes before a
                // message about the next.
                if (to_stdout && !stdout_buffer.flush()) stdout_broken = true;
            }
            finish(task);
            if (stdout_broken) break;
        }
    } else {
        // Workers take the inputs in order; results are reported (and
        // standard output copied) in input order, so the run looks exactly
        // like a serial one.
        std::mutex mutex;
        std::condition_variable cv;
        std::atomic<size_t> next{0};
        std::atomic<bool> quit{false};
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < jobs; ++w)
            workers.emplace_back([&] {
                for (;;) {
                    size_t i = next.fetch_add(1);
                    if (i >= tasks.size() || quit.load()) break;
                    if (!tasks[i].done) convert_task(run, tasks[i], nullptr);
                    std::lock_guard<std::mutex> lock(mutex);
                    tasks[i].done = true;
                    cv.notify_all();
                }
            });
        for (Task &task : tasks) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [&] { return task.done; });
            }
            finish(task);
            if (stdout_broken) {
                quit.store(true);
                break;
            }
        }
        quit.store(true);
        for (auto &w : workers) w.join();
    }
    if (stdout_broken) report_stdout();
    else if (to_stdout && !stdout_buffer.flush()) report_stdout();
    return status;
}
