// sprint-convert: converts documents of the "Sprint" format to text, to a
// trace of the filter's output calls, to JSON Lines or to an HTML page,
// through the filter library loaded at run time.
//
// This file reads the command line; batch.h converts the inputs it names.
// Exit status 0 when every input was converted, 1 when any failed, 2 for a
// usage error.
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "batch.h"
#include "convert.h"
#include "encoding.h"
#include "filter.h"
#include "output_file.h"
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
    "      --font NAME       the font of the pages (html): columns (the default;\n"
    "                        a monospaced face, ten characters to the inch, as the\n"
    "                        documents were written) or proportional (a serif face)\n"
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
    sc::FontChoice font = sc::FontChoice::columns;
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

[[noreturn]] void usage_error(const std::string &message) { sc::usage_error(kProgram, message); }

Options parse(int argc, char **argv) {
    Options o;
    bool chunks = false, chunk = false;
    sc::Arguments args(kProgram, argc, argv);
    while (args.next()) {
        if (!args.option()) {
            o.inputs.push_back(args.word());
            continue;
        }
        const std::string &arg = args.word();
        const std::string &name = args.name();
        auto takes_value = [&] { return args.takes_value(); };
        auto no_value = [&] { args.no_value(); };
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
        } else if (name == "--font") {
            std::string v = takes_value();
            const sc::PageFont *font = sc::find_page_font(v);
            if (font == nullptr) usage_error("--font " + v + ": unknown font (known: columns, proportional)");
            o.font = font->choice;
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
            if (!sc::parse_unsigned(v, UINT32_MAX, &n))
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
            if (!sc::parse_unsigned(v, ULLONG_MAX / 10, &n) || n == 0 || n > kMaxJobs)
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

int print_version() {
    std::printf("%s %s\n", kProgram, SC_VERSION);
    std::string where, error;
    auto filter = sc::find_filter("", &where, &error);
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
    if (o.filter == "\x01version") return print_version();

    std::string error;
    auto encoding = sc::Encoding::open(o.encoding, &error);
    if (encoding == nullptr) usage_error("--encoding " + o.encoding + ": " + error);

    std::string where;
    auto filter = sc::find_filter(o.filter, &where, &error);
    if (filter == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, where.c_str(), error.c_str());
        return 1;
    }

    sc::remember_umask();
    sc::install_cleanup_handlers();

    sc::Job job;
    job.filter = filter.get();
    job.format = o.format;
    job.encoding = encoding;
    job.options.hidden = o.hidden;
    job.options.font = o.font;
    job.mode = o.mode;
    job.chunk = o.chunk;

    sc::Batch batch;
    batch.inputs = o.inputs;
    batch.output = o.output;
    batch.has_output = o.has_output;
    batch.output_dir = o.output_dir;
    batch.extension = o.mode == sc::Mode::list_chunks ? "chunks" : o.format->extension;
    batch.jobs = o.jobs;
    batch.progress = o.progress;
    return sc::run_batch(batch, job);
}
