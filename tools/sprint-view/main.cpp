// SPDX-License-Identifier: Apache-2.0
// sprint-view: shows documents of the "Sprint" format in the browser.  A
// small web server on the loopback interface serves a page that shows a
// document as the HTML output does, a few chunks at a time (server.h,
// document.h); this file reads the command line and runs the server until
// it is interrupted.
//
// Exit status 0 after an interrupt (SIGINT, SIGTERM), 1 when the server
// cannot start, 2 for a usage error.
#include <dirent.h>
#include <getopt.h>
#include <malloc.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "document.h"
#include "server.h"

#ifndef SC_VERSION
#define SC_VERSION "unknown"
#endif

extern char **environ;

namespace {

constexpr const char *kProgram = "sprint-view";

const char kUsage[] =
    "Usage: sprint-view [OPTION]... FILE...|FOLDER\n"
    "Show documents of the Sprint format in the browser.  Starts a web server on\n"
    "the loopback interface and prints the page's address; the address holds a\n"
    "random token, and only who has it can read the documents.  A FOLDER gives\n"
    "its *.spt files; several documents are shown as a list to choose from.\n"
    "\n"
    "      --port N          listen on port N (default: a free port)\n"
    "      --listen ADDRESS  listen on ADDRESS instead of 127.0.0.1 (0.0.0.0: every\n"
    "                        interface; anyone given the address can then read)\n"
    "      --open            open the page in the desktop's browser (xdg-open, given\n"
    "                        a file of mode 0600 that holds the address)\n"
    "      --font NAME       columns (the default) or proportional, as sprint-convert\n"
    "      --encoding NAME   the documents' code page: CP437 (the default) or\n"
    "                        another, as sprint-convert takes it\n"
    "      --filter PATH     the filter library, as sprint-convert finds it\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "The chunk index of each document is built in the background and kept under\n"
    "$XDG_CACHE_HOME/vs_spt (default ~/.cache/vs_spt), so that a document opened\n"
    "again, and sprint-convert --chunk N, go straight to any place in it.\n"
    "Stop the server with Ctrl-C.\n";

struct Options {
    std::string listen = "127.0.0.1";
    int port = 0;
    bool open = false;
    sc::CommonOptions common;  // --font, --encoding, --filter
    std::vector<std::string> inputs;
};

[[noreturn]] void usage_error(const std::string &message) { sc::usage_error(kProgram, message); }

// The values getopt_long gives for the options without a short form (the
// common ones, --font, --encoding and --filter, are command_line.h's).
enum LongOnly : int { kPort = 256, kListen, kOpen };

// ':' first: a missing value is told apart.
const std::string kShortOptions = std::string(":") + sc::kCommonShortOptions;

const std::vector<option> kLongOptions = sc::option_table({
    {"port", required_argument, nullptr, kPort},
    {"listen", required_argument, nullptr, kListen},
    {"open", no_argument, nullptr, kOpen},
});

Options parse(int argc, char **argv) {
    Options o;
    opterr = 0;
    for (;;) {
        const int previous = optind;
        const int c = getopt_long(argc, argv, kShortOptions.c_str(), kLongOptions.data(), nullptr);
        if (c == -1) break;
        const char *word = sc::option_word(argv, previous);
        const std::string value = optarg != nullptr ? optarg : "";
        if (sc::read_common_option(kProgram, kUsage, c, value, &o.common)) continue;
        switch (c) {
        case kPort: {
            unsigned long long n;
            if (!sc::parse_unsigned(value, 65535, &n) || n == 0)
                usage_error("--port " + sc::shown(value) + ": not a port number from 1 to 65535");
            o.port = int(n);
            break;
        }
        case kListen:
            o.listen = value;
            if (o.listen.empty()) usage_error("--listen: the address is empty");
            break;
        case kOpen: o.open = true; break;
        default: sc::refused_option(kProgram, kLongOptions.data(), c, word, optopt);
        }
    }
    for (int i = optind; i < argc; ++i) o.inputs.push_back(argv[i]);
    if (o.common.version) {
        std::printf("%s %s\n", kProgram, SC_VERSION);
        sc::print_licence_notice();
        std::exit(sc::finish_standard_output(kProgram));
    }
    if (o.inputs.empty()) usage_error("no document given (name files, or a folder)");
    return o;
}

bool is_document_name(const std::string &name) {
    if (name.size() < 5 || name[0] == '.') return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".spt";
}

// The documents the command line names: files as given, a folder's *.spt
// files in the order of their names.  A path that cannot be read stays in
// the list, to show its error in the page.
std::vector<std::string> documents_named(const std::vector<std::string> &inputs) {
    std::vector<std::string> paths;
    for (const std::string &in : inputs) {
        struct stat st;
        if (stat(in.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            paths.push_back(in);
            continue;
        }
        DIR *dir = opendir(in.c_str());
        if (dir == nullptr) {
            std::fprintf(stderr, "%s: %s: cannot read the folder\n", kProgram, in.c_str());
            continue;
        }
        std::vector<std::string> names;
        while (const dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            std::string path = in + (in.back() == '/' ? "" : "/") + name;
            if (is_document_name(name) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(path);
        }
        closedir(dir);
        if (names.empty())
            std::fprintf(stderr, "%s: %s: no *.spt documents in the folder\n", kProgram,
                         in.c_str());
        std::sort(names.begin(), names.end());
        paths.insert(paths.end(), names.begin(), names.end());
    }
    return paths;
}

// The page's address in a file that only this user can read (mode 0600,
// in $XDG_RUNTIME_DIR, else $TMPDIR or /tmp): a page that sends the
// browser on to the address.  The address, which holds the token, then
// appears in no process's command line (which every user can read in
// /proc).  "" when it cannot be written.
std::string address_file(const std::string &url) {
    std::string folder;
    for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char *v = std::getenv(name);
        struct stat st;
        if (v != nullptr && v[0] == '/' && stat(v, &st) == 0 && S_ISDIR(st.st_mode)) {
            folder = v;
            break;
        }
    }
    if (folder.empty()) folder = "/tmp";
    std::string path = folder + "/sprint-view-XXXXXX.html";
    const int fd = mkstemps(path.data(), 5);  // created with mode 0600
    if (fd < 0) return {};
    // The URL is the server's own: letters, digits, ':', '/', '.', '[',
    // ']', '-' and '_' only, nothing to escape in an attribute.
    const std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"refresh\" content=\"0;url=" +
        url + "\">\n<title>sprint-view</title></head>\n<body><p><a href=\"" + url +
        "\">Open sprint-view</a></p></body></html>\n";
    const bool ok = ::write(fd, page.data(), page.size()) == ssize_t(page.size());
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

// xdg-open on the address file, started directly (no shell), and reaped by
// a thread of its own.  The file's name, removed when the server stops.
std::string open_browser(const std::string &url) {
    std::string file = address_file(url);
    if (file.empty()) {
        std::fprintf(stderr,
                     "%s: cannot write the address for the browser: %s (open the address "
                     "above yourself)\n",
                     kProgram, std::strerror(errno));
        return {};
    }
    std::vector<char *> args = {const_cast<char *>("xdg-open"), file.data(), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        std::fprintf(stderr, "%s: cannot start xdg-open: %s (open the address above yourself)\n",
                     kProgram, std::strerror(rc));
        ::unlink(file.c_str());
        return {};
    }
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return file;
}

}  // namespace

int main(int argc, char **argv) {
    // One heap for every thread: the server's workers and find's threads
    // each took an arena of their own from the allocator, which keeps
    // what they once used (some 300 KiB each, two dozen of them); they
    // allocate only per request, never per byte, so sharing costs nothing
    // that can be measured.
    mallopt(M_ARENA_MAX, 1);
    Options o = parse(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);

    std::string error, where;
    auto encoding = sc::Encoding::open(o.common.encoding, &error);
    if (encoding == nullptr) usage_error("--encoding " + o.common.encoding + ": " + error);
    auto filter = sc::find_filter(o.common.filter, &where, &error);
    if (filter == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, where.c_str(), error.c_str());
        return 1;
    }
    std::vector<std::string> paths = documents_named(o.inputs);
    if (paths.empty()) return 1;

    sv::Settings settings;
    settings.filter = filter.get();
    settings.encoding = encoding;
    settings.font = o.common.font;
    settings.cache_dir = sc::cache_directory(true);
    if (settings.cache_dir.empty())
        std::fprintf(stderr,
                     "%s: no cache folder ($XDG_CACHE_HOME or $HOME): indexes are kept in memory "
                     "only\n",
                     kProgram);
    std::vector<std::unique_ptr<sv::Document>> documents;
    for (const std::string &p : paths)
        documents.push_back(std::make_unique<sv::Document>(p, settings));

    // SIGINT and SIGTERM are taken by one thread, which stops the server;
    // every other thread (the server's, the indexes') blocks them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    sv::Server server(documents, settings);
    if (!server.bind(o.listen, o.port, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    if (o.listen != "127.0.0.1" && o.listen != "::1" && o.listen != "localhost")
        std::fprintf(
            stderr,
            "%s: listening on %s: whoever is given the address below can read the documents\n",
            kProgram, o.listen.c_str());
    const std::string url = server.address();
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    const std::string opened = o.open ? open_browser(url) : std::string();

    std::thread([&server, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        server.stop();
    }).detach();
    // Documents are opened as the page asks for them, and their indexes
    // built once they are shown; a document alone is shown at once.
    if (documents.size() == 1) documents[0]->progress(true);
    bool ok = server.run();
    if (!opened.empty()) ::unlink(opened.c_str());
    documents.clear();
    return ok ? 0 : 1;
}
