// SPDX-License-Identifier: Apache-2.0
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
#include <clocale>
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
// Stands in when the build does not define SC_VERSION, so that print_version still compiles and
// prints a word in the version's place.
#define SC_VERSION "unknown"
#endif

namespace {

// Begins the messages written here and is handed to the sc:: helpers that report errors, so that
// they name the same program.
constexpr const char *kProgram = "sprint-convert";
// A larger -j is refused, not lowered to this. run_batch then starts no more workers than there
// are inputs: -j 8 with three files gives three.
constexpr unsigned kMaxJobs = 256;

// One string made of adjacent literals, so each line needs its own \n. It repeats defaults set in
// Options (one job, UTF-8) and limits enforced by parse; a change there has to be made here too.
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
    "      --width N         text: fill each paragraph into lines of at most N\n"
    "                        columns, within its ruler's indents (default: one\n"
    "                        line a paragraph)\n"
    "      --hidden          include hidden text and the text of ruler records\n"
    "                        (html, odt, docx: show them; html has them hidden,\n"
    "                        odt and docx the hidden text without the rulers;\n"
    "                        trace and json hold every call, with them, either\n"
    "                        way)\n"
    "      --font NAME       the font of the pages (html, odt, docx): columns\n"
    "                        (the default; a monospaced face, ten characters to\n"
    "                        the inch, as the documents were written) or\n"
    "                        proportional (a serif face)\n"
    "      --lang TAG        the language of odt and docx for spelling, a tag\n"
    "                        such as de or de-CH (default en-US)\n"
    "      --encoding NAME   the documents' code page: CP437 (the default), any\n"
    "                        other of one byte a character, or one of several\n"
    "                        that keeps ASCII and no byte below 0x20 in its\n"
    "                        characters (UTF-8, Shift_JIS, ...; not UTF-16)\n"
    "      --output-encoding NAME  the encoding of the text: UTF-8 (the default)\n"
    "                        or any name that iconv knows; a character that NAME\n"
    "                        cannot hold fails the input: a file named by -o or\n"
    "                        --output-dir is not written, while standard output\n"
    "                        has the text before it (NAME//TRANSLIT writes an\n"
    "                        approximation or '?' instead)\n"
    "      --list-encodings  list the names of the encodings and exit\n"
    "  -o, --output FILE     write to FILE (one input only); default: standard\n"
    "                        output\n"
    "      --output-dir DIR  write each output into DIR, named after its input\n"
    "                        with the extension .txt, .trace, .jsonl, .html,\n"
    "                        .odt, .docx (.chunks, .chunks.jsonl with --chunks)\n"
    "\n"
    "Several inputs on standard output follow each other, as cat would join\n"
    "them, in text, trace and json; html, odt and docx are a file each: give\n"
    "them --output-dir.\n"
    "\n"
    "Random access:\n"
    "      --chunks          print the chunk index: for each chunk its number,\n"
    "                        start position, paragraph breaks and save area, as\n"
    "                        lines of text, or as JSON Lines with --to json\n"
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
    "  -V, --version         show the version, the licence and the filter found,\n"
    "                        and exit\n"
    "\n"
    "Long options may be abbreviated while unambiguous; -- ends the options.\n"
    "An option that would change nothing in the output asked for is refused.\n"
    "Outputs written to files are replaced only once complete: an error leaves\n"
    "no partial output and an existing output as it was.\n"
    "\n"
    "Exit status: 0 if every input was converted, 1 if any failed, 2 for a\n"
    "usage error.\n";

// The values getopt_long gives for the options without a short form (the
// common ones, --font, --encoding and --filter, are command_line.h's).
enum LongOnly : int {
    // Starts above every character value, so that no long option can be taken for a short one such
    // as 'o' or 'j', nor for the ':' and '?' with which getopt_long reports errors. The rest count
    // up from here: kWidth is 257, kNoProgress 265.
    kTo = 256,
    kWidth,
    kHidden,
    kLang,
    kOutputEncoding,
    kListEncodings,
    kOutputDir,
    kChunks,
    kChunk,
    kNoProgress,
};

// ':' first: a missing value is told apart.
const std::string kShortOptions = std::string(":o:j:") + sc::kCommonShortOptions;

// The null third member makes getopt_long return the fourth as its result. --output and --jobs
// return the letters of their short forms, so one case in parse serves both spellings.
const std::vector<option> kLongOptions = sc::option_table({
    {"to", required_argument, nullptr, kTo},
    {"width", required_argument, nullptr, kWidth},
    {"hidden", no_argument, nullptr, kHidden},
    {"lang", required_argument, nullptr, kLang},
    {"list-encodings", no_argument, nullptr, kListEncodings},
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, kOutputDir},
    {"output-encoding", required_argument, nullptr, kOutputEncoding},
    {"chunks", no_argument, nullptr, kChunks},
    {"chunk", required_argument, nullptr, kChunk},
    {"jobs", required_argument, nullptr, 'j'},
    {"no-progress", no_argument, nullptr, kNoProgress},
});

// What the command line asks for besides converting.
enum class Action { convert, version, list_encodings };

// Filled by parse and read by main. Several defaults double as "not given"; where a user could
// type the default itself, a has_ flag tells the two apart.
struct Options {
    Action action = Action::convert;
    // Null until --to is read. parse puts text in its place only for a conversion, so it may still
    // be null when action is version or list_encodings.
    const sc::Format *format = nullptr;
    bool hidden = false;
    sc::CommonOptions common;  // --font, --encoding, --filter
    // 0 means that --width was not given; refuse_ignored relies on it.
    unsigned width = 0;
    std::string lang = sc::kDefaultLanguage;
    // Needed because lang always holds a value: --lang en-US with --to text is refused although it
    // equals the default.
    bool has_lang = false;
    std::string output_encoding = "UTF-8";
    // Set even when the name given is UTF-8, so --output-encoding UTF-8 with --to json is refused
    // as well.
    bool has_output_encoding = false;
    sc::Mode mode = sc::Mode::convert;
    // Means something only when mode is one_chunk; 0 is a real chunk number and cannot stand for
    // "none".
    uint32_t chunk = 0;
    std::string output;  // -o; empty: not given
    // Empty means not given; parse refuses an empty value, so the two cannot be confused.
    std::string output_dir;
    unsigned jobs = 1;
    bool progress = true;
    std::vector<std::string> inputs;
};

// Being noreturn, it lets a caller use a checked value on the next line without an else branch, as
// parse does with its numbers.
[[noreturn]] void usage_error(const std::string &message) { sc::usage_error(kProgram, message); }

using sc::parse_unsigned;
using sc::shown;

// The options that change nothing in the output asked for: refused, so
// that no one believes they did something.
void refuse_ignored(const Options &o) {
    // The format must be set by now; parse fills in the default just before this call.
    const sc::Format &f = *o.format;
    const std::string to = std::string("--to ") + f.name;
    if (o.mode == sc::Mode::list_chunks) {
        // A null index_extension marks a format that has no chunk index. main later builds a
        // std::string from that pointer in this mode, which would be undefined for null, so this
        // test has to stay ahead of it.
        if (f.index_extension == nullptr)
            usage_error(
                "--chunks lists the chunk index as text (the default) or as JSON Lines "
                "(--to json), not with " +
                to);
        // Names one option even if several were given, in the order --hidden, --font, --width. The
        // width has to be tested here because --chunks with --to text would pass the --width test
        // further down.
        if (o.hidden || o.common.font_given || o.width != 0)
            usage_error(std::string("--chunks lists the chunk index: ") +
                        (o.hidden              ? "--hidden"
                         : o.common.font_given ? "--font"
                                               : "--width") +
                        " changes nothing in it");
    }
    if (o.common.font_given && !f.standalone)
        usage_error("--font sets the page of --to html, odt and docx; " + to + " has none");
    // With --chunks the message blames --chunks and not the format, since a list of chunks has no
    // language whatever --to says.
    if (o.has_lang && (!f.binary || o.mode == sc::Mode::list_chunks))
        usage_error("--lang sets the language of --to odt and docx; " +
                    (o.mode == sc::Mode::list_chunks ? std::string("--chunks") : to) + " has none");
    if (o.width != 0 && std::string_view(f.name) != "text")
        usage_error("--width fills the lines of --to text; " + to + " has none");
    if (o.has_output_encoding && std::string_view(f.name) != "text")
        usage_error("--output-encoding applies to --to text; " + std::string(f.name) +
                    " is always UTF-8");
}

// Works in two steps. The loop checks each value by itself and records it; the rules between
// options come after the loop, so the order on the command line does not matter to them. When a
// valued option is repeated the last one counts: -j2 -j4 gives 4. A refusal ends the program, so
// main receives only settings that passed.
Options parse(int argc, char **argv) {
    Options o;
    bool chunks = false, chunk = false;
    std::string other_option;  // the first option that does more than list
    // Keeps getopt_long from printing its own messages; refused_option reports the error instead.
    opterr = 0;
    for (;;) {
        // Taken before the call because getopt_long moves optind on; option_word needs the old
        // position to find the word being read.
        const int previous = optind;
        const int c = getopt_long(argc, argv, kShortOptions.c_str(), kLongOptions.data(), nullptr);
        if (c == -1) break;
        const char *word = sc::option_word(argv, previous);
        // optarg is null for an option without a value, and a std::string cannot be built from
        // null.
        const std::string value = optarg != nullptr ? optarg : "";
        // --list-encodings does nothing else: any other option is refused.
        if (c != kListEncodings && c != 'V' && c != kNoProgress && other_option.empty())
            other_option = "no " + (c == ':' || c == '?' ? std::string(word)
                                                         : sc::option_name(kLongOptions.data(), c));
        // The shared options are tried first; only what this call declines reaches the switch. A
        // value of LongOnly must therefore not equal one used there.
        if (sc::read_common_option(kProgram, kUsage, c, value, &o.common)) continue;
        switch (c) {
        // Only noted here and acted on after the loop, so that a later --version still wins and a
        // later option is still seen.
        case kListEncodings: o.action = Action::list_encodings; break;
        case kTo:
            // An unknown name is refused at once, so a null format after the loop can only mean
            // that --to was absent.
            o.format = sc::find_format(value);
            if (o.format == nullptr)
                usage_error("--to " + shown(value) +
                            ": unknown format (known: " + sc::format_names() + ")");
            break;
        case kWidth: {
            unsigned long long n;
            if (!parse_unsigned(value, ULLONG_MAX / 10, &n) || n < sc::kMinWidth ||
                n > sc::kMaxWidth)
                usage_error("--width " + shown(value) + ": not a number of columns from " +
                            std::to_string(sc::kMinWidth) + " to " + std::to_string(sc::kMaxWidth));
            // Narrowed only after the range test: cast first, 4294967376 would wrap to 80 where
            // unsigned has 32 bits and pass for a sensible width.
            o.width = unsigned(n);
            break;
        }
        case kLang:
            if (!sc::valid_language(value))
                usage_error("--lang " + shown(value) +
                            ": not a language tag (a language of two or three letters, "
                            "then a region: en-US, de, es-419)");
            o.lang = value;
            o.has_lang = true;
            break;
        case kHidden: o.hidden = true; break;
        case kOutputEncoding:
            o.output_encoding = value;
            o.has_output_encoding = true;
            if (o.output_encoding.empty()) usage_error("--output-encoding: the name is empty");
            break;
        case kChunks:
            // mode remembers only the later of --chunks and --chunk, so each also sets a flag of
            // its own; without them, giving both would go unnoticed.
            chunks = true;
            o.mode = sc::Mode::list_chunks;
            break;
        case kChunk: {
            unsigned long long n;
            // The limit passed is the largest uint32_t. The cast below depends on it, as there is
            // no second range test.
            if (!parse_unsigned(value, UINT32_MAX, &n))
                usage_error("--chunk " + shown(value) + ": not a chunk number (0, 1, 2, ...)");
            chunk = true;
            o.chunk = uint32_t(n);
            o.mode = sc::Mode::one_chunk;
            break;
        }
        case 'o':
            o.output = value;
            // Refused because an empty output means "no -o" from here on, and the text would go to
            // standard output. "-" is accepted and asks for standard output openly.
            if (o.output.empty()) usage_error("--output: the file name is empty");
            break;
        case kOutputDir:
            o.output_dir = value;
            if (o.output_dir.empty()) usage_error("--output-dir: the folder name is empty");
            break;
        case 'j': {
            unsigned long long n;
            // The tests run from left to right, so n is read only once parse_unsigned has set it.
            if (!parse_unsigned(value, ULLONG_MAX / 10, &n) || n == 0 || n > kMaxJobs)
                usage_error("--jobs " + shown(value) + ": not a number of jobs from 1 to " +
                            std::to_string(kMaxJobs));
            o.jobs = unsigned(n);
            break;
        }
        case kNoProgress: o.progress = false; break;
        // Errors from getopt_long end here. word is what the user typed, optopt the option
        // character or value that getopt_long stopped at.
        default: sc::refused_option(kProgram, kLongOptions.data(), c, word, optopt);
        }
    }
    // getopt_long has moved the file names behind the options by now, so they start at optind.
    // Names after -- are taken as they are, even with a leading dash.
    for (int i = optind; i < argc; ++i) o.inputs.push_back(argv[i]);
    // --version answers whatever else is asked, as --help does.
    if (o.common.version) o.action = Action::version;
    // Leaves before the default format and the rules between options, so --version answers even
    // beside options that contradict each other.
    if (o.action == Action::version) return o;
    if (o.action == Action::list_encodings) {
        // An option is named in preference to a file when both were given.
        if (!other_option.empty() || !o.inputs.empty())
            usage_error(
                "--list-encodings writes the names on standard output and reads no "
                "file: " +
                (!other_option.empty() ? other_option : "no FILE") + " with it");
        return o;
    }

    if (chunks && chunk) usage_error("--chunks and --chunk exclude each other");
    if (!o.output.empty() && !o.output_dir.empty())
        usage_error("-o and --output-dir exclude each other");
    // Has to come before refuse_ignored, which dereferences the format.
    if (o.format == nullptr) o.format = sc::find_format("text");
    refuse_ignored(o);
    // The same condition as in run_batch, which decides where the output really goes; the two must
    // stay in step.
    const bool to_stdout = o.output_dir.empty() && (o.output.empty() || o.output == "-");
    // A binary document on a terminal is of no use to anyone reading it.
    if (o.format->binary && o.mode != sc::Mode::list_chunks && to_stdout && isatty(1))
        usage_error(std::string("--to ") + o.format->name +
                    " writes a binary document: name it with -o or --output-dir, or redirect "
                    "standard output");
    // On a terminal the program would seem to hang waiting for typed input, so that is an error.
    // Otherwise "-" is added as if typed, and the tests below see it: --output-dir D < X is
    // refused by the last of them.
    if (o.inputs.empty()) {
        if (isatty(0)) usage_error("no input given (name a file, or - for standard input)");
        o.inputs.push_back("-");
    }
    // run_batch gives this one name to every task and looks for clashing targets only with
    // --output-dir, so this test alone keeps two inputs from replacing the same file. It holds for
    // -o - too.
    if (!o.output.empty() && o.inputs.size() > 1)
        usage_error("-o names one output, but " + std::to_string(o.inputs.size()) +
                    " inputs were given (use --output-dir)");
    // Two documents back to back in one file are no document: a reader of
    // the file would see one of them at most.
    if (o.format->standalone && o.mode != sc::Mode::list_chunks && to_stdout && o.inputs.size() > 1)
        usage_error(std::string("--to ") + o.format->name + " writes a file for each document, " +
                    "and " + std::to_string(o.inputs.size()) +
                    " inputs were given: name a folder for them with --output-dir");
    // Each comparison adds 0 or 1. Only the literal "-" counts; a path that leads to standard
    // input does not.
    size_t stdin_count = 0;
    for (const auto &in : o.inputs) stdin_count += in == "-";
    if (stdin_count > 1) usage_error("standard input (-) can be read only once");
    // Outputs in the folder take their names from their inputs, and "-" offers none.
    if (stdin_count > 0 && !o.output_dir.empty())
        usage_error("--output-dir cannot name the output of standard input (use -o)");
    return o;
}

// The program's version, then the filter that a conversion would load
// (--filter and $VS_SPT_FILTER count), its version, and its build stamp,
// which is a constant of the filter's interface, not a date of this build.
int print_version(const Options &o) {
    std::printf("%s %s\n", kProgram, SC_VERSION);
    sc::print_licence_notice();
    std::string where, error;
    // On failure, where and error hold the two halves of the message printed below.
    auto filter = sc::find_filter(o.common.filter, &where, &error);
    std::printf("\n");
    // A filter that cannot be found is shown as part of the answer and does not change the exit
    // status.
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
    // The results of printf are not looked at above; the exit status is what this call returns.
    return sc::finish_standard_output(kProgram);
}

// Needs no filter, so main calls it before looking for one.
int list_encodings() {
    for (const std::string &name : sc::encoding_names()) std::printf("%s\n", name.c_str());
    return sc::finish_standard_output(kProgram);
}

}  // namespace

// Names are checked before the filter is looked for, so a bad encoding gives status 2 even where
// no filter is installed. Everything set up here is shared by all inputs, and the work itself is
// left to run_batch, whose result becomes the exit status.
int main(int argc, char **argv) {
    // A write past a file size limit must fail as a write, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    // The character type of the user's locale: iconv's //TRANSLIT takes its
    // approximations from it (in C.UTF-8, "ü" becomes "u", not "?").  The
    // rest of the locale stays C: messages, numbers and names are read
    // and written alike everywhere.
    std::setlocale(LC_CTYPE, "");
    Options o = parse(argc, argv);
    // Both early returns must stay ahead of the code that fills the job and batch, which
    // dereferences o.format.
    if (o.action == Action::version) return print_version(o);
    if (o.action == Action::list_encodings) return list_encodings();

    std::string error;
    auto encoding = sc::Encoding::open(o.common.encoding, &error);
    if (encoding == nullptr) usage_error("--encoding " + shown(o.common.encoding) + ": " + error);
    std::shared_ptr<const sc::OutputEncoding> output_encoding;
    // For UTF-8 the pointer stays null, and it reaches the job that way.
    if (!sc::is_utf8_name(o.output_encoding)) {
        output_encoding = sc::OutputEncoding::open(o.output_encoding, &error);
        if (output_encoding == nullptr)
            usage_error("--output-encoding " + shown(o.output_encoding) + ": " + error);
    }

    std::string where;
    auto filter = sc::find_filter(o.common.filter, &where, &error);
    // Status 1 and not 2: the command line was in order, but nothing can be converted.
    if (filter == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, sc::message_name(where).c_str(),
                     error.c_str());
        return 1;
    }

    // Both calls come before run_batch, which creates files and may start workers: the umask and
    // signal handlers belong to the whole process, not to one thread.
    sc::remember_umask();
    sc::install_cleanup_handlers();

    sc::Job job;
    // A borrowed pointer: main's filter owns the object and has to outlive run_batch, which joins
    // its workers before it returns.
    job.filter = filter.get();
    job.format = o.format;
    job.encoding = encoding;
    job.output_encoding = output_encoding;
    job.options.hidden = o.hidden;
    job.options.font = o.common.font;
    job.options.width = o.width;
    job.options.lang = o.lang;
    job.mode = o.mode;
    job.chunk = o.chunk;

    sc::Batch batch;
    // Moved, so o.inputs must not be used after this. The tasks in run_batch point at these
    // strings, so the vector must not change while it runs.
    batch.inputs = std::move(o.inputs);
    batch.output = o.output;
    batch.output_dir = o.output_dir;
    // The index extension is not null in this mode, as refuse_ignored has made sure. --chunk N
    // takes the ordinary extension, since it renders a document.
    batch.extension = o.mode == sc::Mode::list_chunks ? o.format->index_extension
                                                      : o.format->extension;
    batch.jobs = o.jobs;
    // Only a permission: run_batch also wants standard error to be a terminal before it shows the
    // bar.
    batch.progress = o.progress;
    return sc::run_batch(batch, job);
}
