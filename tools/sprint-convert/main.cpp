// sprint-convert: converts documents of the "Sprint" format to text, to a
// trace of the filter's output calls, to JSON Lines or to an HTML page,
// through the filter library loaded at run time.
//
// This file reads the command line; batch.h converts the inputs it names.
// Options are read with getopt_long, as users of the shell expect them:
// long options may be abbreviated while unambiguous, take their value as
// --opt=value or --opt value, short options may be bundled (-j4o FILE),
// options and files may come in any order, and -- ends the options.
// Exit status 0 when every input was converted, 1 when any failed, 2 for a
// usage error.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "batch.h"
#include "command_line.h"
#include "convert.h"
#include "encoding.h"
#include "escape.h"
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
    "output calls, to JSON Lines, to an HTML page or to an editable document\n"
    "(OpenDocument text, Office Open XML).  With no FILE, or when FILE is -,\n"
    "read standard input.\n"
    "\n"
    "Output:\n"
    "      --to FORMAT       text (the default), trace, json, html, odt or docx\n"
    "                        (odt and docx where built with their zip library)\n"
    "      --hidden          include hidden text and the text of ruler records\n"
    "                        (html, odt, docx: show them; they are in the\n"
    "                        document, hidden)\n"
    "      --font NAME       the font of the pages (html, odt, docx): columns\n"
    "                        (the default; a monospaced face, ten characters to\n"
    "                        the inch, as the documents were written) or\n"
    "                        proportional (a serif face)\n"
    "      --encoding NAME   the documents' code page: CP437 (the default) or\n"
    "                        any name that iconv knows\n"
    "      --output-encoding NAME  the encoding of the text: UTF-8 (the default)\n"
    "                        or any name that iconv knows; a character that NAME\n"
    "                        cannot hold fails the input (NAME//TRANSLIT writes\n"
    "                        an approximation or '?' instead)\n"
    "      --list-encodings  list the names of the encodings and exit\n"
    "  -o, --output FILE     write to FILE (one input only); default: standard\n"
    "                        output\n"
    "      --output-dir DIR  write each output into DIR, named after its input\n"
    "                        with the extension .txt, .trace, .jsonl, .html,\n"
    "                        .odt, .docx\n"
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
    "                        libvs_spt.so beside the program, in the build tree,\n"
    "                        in the installed library folder or in the library\n"
    "                        path\n"
    "      --no-progress     never show the progress bar (shown on a terminal\n"
    "                        while long work runs)\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and the filter found, and exit\n"
    "\n"
    "Long options may be abbreviated while unambiguous; -- ends the options.\n"
    "Outputs written to files are replaced only once complete: an error leaves\n"
    "no partial output and an existing output as it was.\n"
    "\n"
    "Exit status: 0 if every input was converted, 1 if any failed, 2 for a\n"
    "usage error.\n";

// The values getopt_long gives for the options without a short form.
enum LongOnly : int {
    kTo = 256,
    kHidden,
    kFont,
    kEncoding,
    kOutputEncoding,
    kListEncodings,
    kOutputDir,
    kChunks,
    kChunk,
    kFilter,
    kNoProgress,
};

const char kShortOptions[] = ":o:j:hV";  // ':' first: a missing value is told apart

const option kLongOptions[] = {
    {"to", required_argument, nullptr, kTo},
    {"hidden", no_argument, nullptr, kHidden},
    {"font", required_argument, nullptr, kFont},
    {"encoding", required_argument, nullptr, kEncoding},
    {"list-encodings", no_argument, nullptr, kListEncodings},
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, kOutputDir},
    {"output-encoding", required_argument, nullptr, kOutputEncoding},
    {"chunks", no_argument, nullptr, kChunks},
    {"chunk", required_argument, nullptr, kChunk},
    {"jobs", required_argument, nullptr, 'j'},
    {"filter", required_argument, nullptr, kFilter},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// What the command line asks for besides converting.
enum class Action { convert, version, list_encodings };

struct Options {
    Action action = Action::convert;
    const sc::Format *format = nullptr;
    bool hidden = false;
    sc::FontChoice font = sc::FontChoice::columns;
    std::string encoding = "CP437";
    std::string output_encoding = "UTF-8";
    bool has_output_encoding = false;
    sc::Mode mode = sc::Mode::convert;
    uint32_t chunk = 0;
    std::string output;  // -o; empty: not given
    std::string output_dir;
    unsigned jobs = 1;
    std::string filter;
    bool progress = true;
    std::vector<std::string> inputs;
};

[[noreturn]] void usage_error(const std::string &message) { sc::usage_error(kProgram, message); }

using sc::parse_unsigned;
using sc::shown;

Options parse(int argc, char **argv) {
    Options o;
    bool chunks = false, chunk = false;
    opterr = 0;
    for (;;) {
        const int previous = optind;
        const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (c == -1) break;
        const char *word = sc::option_word(argv, previous);
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        case 'h':
            std::fputs(kUsage, stdout);
            std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
        case 'V': o.action = Action::version; break;
        case kListEncodings: o.action = Action::list_encodings; break;
        case kTo:
            o.format = sc::find_format(value);
            if (o.format == nullptr)
                usage_error("--to " + shown(value) +
                            ": unknown format (known: " + sc::format_names() + ")");
            break;
        case kHidden: o.hidden = true; break;
        case kFont: {
            const sc::PageFont *font = sc::find_page_font(value);
            if (font == nullptr)
                usage_error("--font " + shown(value) +
                            ": unknown font (known: " + sc::page_font_names() + ")");
            o.font = font->choice;
            break;
        }
        case kEncoding:
            o.encoding = value;
            if (o.encoding.empty()) usage_error("--encoding: the name is empty");
            break;
        case kOutputEncoding:
            o.output_encoding = value;
            o.has_output_encoding = true;
            if (o.output_encoding.empty()) usage_error("--output-encoding: the name is empty");
            break;
        case kChunks:
            chunks = true;
            o.mode = sc::Mode::list_chunks;
            break;
        case kChunk: {
            unsigned long long n;
            if (!parse_unsigned(value, UINT32_MAX, &n))
                usage_error("--chunk " + shown(value) + ": not a chunk number (0, 1, 2, ...)");
            chunk = true;
            o.chunk = uint32_t(n);
            o.mode = sc::Mode::one_chunk;
            break;
        }
        case 'o':
            o.output = value;
            if (o.output.empty()) usage_error("--output: the file name is empty");
            break;
        case kOutputDir:
            o.output_dir = value;
            if (o.output_dir.empty()) usage_error("--output-dir: the folder name is empty");
            break;
        case 'j': {
            unsigned long long n;
            if (!parse_unsigned(value, ULLONG_MAX / 10, &n) || n == 0 || n > kMaxJobs)
                usage_error("--jobs " + shown(value) + ": not a number of jobs from 1 to " +
                            std::to_string(kMaxJobs));
            o.jobs = unsigned(n);
            break;
        }
        case kFilter:
            o.filter = value;
            if (o.filter.empty()) usage_error("--filter: the path is empty");
            break;
        case kNoProgress: o.progress = false; break;
        default: sc::refused_option(kProgram, kLongOptions, c, word, optopt);
        }
    }
    for (int i = optind; i < argc; ++i) o.inputs.push_back(argv[i]);
    if (o.action != Action::convert) return o;

    if (chunks && chunk) usage_error("--chunks and --chunk exclude each other");
    if (!o.output.empty() && !o.output_dir.empty())
        usage_error("-o and --output-dir exclude each other");
    if (o.format == nullptr) o.format = sc::find_format("text");
    // A binary document on a terminal is of no use to anyone reading it.
    if (o.format->binary && o.mode != sc::Mode::list_chunks && o.output_dir.empty() &&
        (o.output.empty() || o.output == "-") && isatty(1))
        usage_error(std::string("--to ") + o.format->name +
                    " writes a binary document: name it with -o or --output-dir, or redirect "
                    "standard output");
    if (o.has_output_encoding && std::string_view(o.format->name) != "text")
        usage_error("--output-encoding applies to --to text; " + std::string(o.format->name) +
                    " is always UTF-8");
    if (o.inputs.empty()) {
        if (isatty(0)) usage_error("no input given (name a file, or - for standard input)");
        o.inputs.push_back("-");
    }
    if (!o.output.empty() && o.inputs.size() > 1)
        usage_error("-o names one output, but " + std::to_string(o.inputs.size()) +
                    " inputs were given (use --output-dir)");
    size_t stdin_count = 0;
    for (const auto &in : o.inputs) stdin_count += in == "-";
    if (stdin_count > 1) usage_error("standard input (-) can be read only once");
    if (stdin_count > 0 && !o.output_dir.empty())
        usage_error("--output-dir cannot name the output of standard input (use -o)");
    return o;
}

// The program's version, then the filter that a conversion would load
// (--filter and $VS_SPT_FILTER count), its version, and its build stamp,
// which is a constant of the filter's interface, not a date of this build.
int print_version(const Options &o) {
    std::printf("%s %s\n", kProgram, SC_VERSION);
    std::string where, error;
    auto filter = sc::find_filter(o.filter, &where, &error);
    if (filter != nullptr) {
        std::printf("filter: %s\n", filter->path.c_str());
        std::string version = filter->version.empty() ? "unknown" : filter->version;
        if (!filter->soname.empty()) version += " (" + filter->soname + ")";
        std::printf("filter version: %s\n", version.c_str());
        std::printf(
            "filter's own build stamp: %s %s (fixed in the filter's interface, not the "
            "date of this build)\n",
            filter->build_date.c_str(), filter->build_time.c_str());
    } else {
        std::printf("filter: %s: %s\n", where.c_str(), error.c_str());
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int list_encodings() {
    for (const std::string &name : sc::encoding_names()) std::printf("%s\n", name.c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    // A write past a file size limit must fail as a write, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    Options o = parse(argc, argv);
    if (o.action == Action::version) return print_version(o);
    if (o.action == Action::list_encodings) return list_encodings();

    std::string error;
    auto encoding = sc::Encoding::open(o.encoding, &error);
    if (encoding == nullptr) usage_error("--encoding " + shown(o.encoding) + ": " + error);
    std::shared_ptr<const sc::OutputEncoding> output_encoding;
    if (!sc::is_utf8_name(o.output_encoding)) {
        output_encoding = sc::OutputEncoding::open(o.output_encoding, &error);
        if (output_encoding == nullptr)
            usage_error("--output-encoding " + shown(o.output_encoding) + ": " + error);
    }

    std::string where;
    auto filter = sc::find_filter(o.filter, &where, &error);
    if (filter == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, sc::message_name(where).c_str(),
                     error.c_str());
        return 1;
    }

    sc::remember_umask();
    sc::install_cleanup_handlers();

    sc::Job job;
    job.filter = filter.get();
    job.format = o.format;
    job.encoding = encoding;
    job.output_encoding = output_encoding;
    job.options.hidden = o.hidden;
    job.options.font = o.font;
    job.mode = o.mode;
    job.chunk = o.chunk;

    sc::Batch batch;
    batch.inputs = std::move(o.inputs);
    batch.output = o.output;
    batch.output_dir = o.output_dir;
    batch.extension = o.mode == sc::Mode::list_chunks ? "chunks" : o.format->extension;
    batch.jobs = o.jobs;
    batch.progress = o.progress;
    return sc::run_batch(batch, job);
}
