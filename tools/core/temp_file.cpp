// SPDX-License-Identifier: Apache-2.0
#include "temp_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "threads.h"

namespace sc {

namespace {

// The private folder of a run: ".sprint-convert-" and six characters of
// mkdtemp.
constexpr const char kPrivatePrefix[] = ".sprint-convert-";
constexpr size_t kPrivatePrefixSize = sizeof kPrivatePrefix - 1;
constexpr size_t kPrivateNameSize = kPrivatePrefixSize + 6;
// A temporary name keeps at most this much of its output's name, so that it
// stays within NAME_MAX however long that is.
constexpr size_t kBaseKept = 200;

struct PrivateFolder {
    std::string path;
    int fd = -1;  // open on the folder, holding its lock
};

// The named temporary files that exist on disk, by slot, and the private
// folders they are made in, by the folder they are made in.  The cleanup
// takes the lock and never gives it back: whoever would create, rename or
// remove a file after it waits until the program ends.
struct Registry {
    std::mutex mutex;
    std::map<int, std::string> files;
    std::map<std::string, PrivateFolder> folders;
    int next = 0;
};
Registry &registry() {
    static Registry *r = new Registry;  // outlives every thread
    return *r;
}

// Linking an anonymous file by its name in /proc/self/fd needs /proc; the
// AT_EMPTY_PATH way needs a privilege.  Without /proc, files are named.
bool can_link_anonymous() {
    static const bool ok = access("/proc/self/fd", X_OK) == 0;
    return ok;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The signals whose default action ends the process, except those the
// kernel raises for a fault of the program (kFaultSignals below): blocked,
// those would still end it, and a handler of their own must see them.
// The real-time signals are added where the set is made.
const int kCleanupSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1,
    SIGUSR2,   SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The signals of a fault of the program (a bad address, an illegal
// instruction, abort()).  Raised by the fault, they keep their default
// action (or a sanitizer's handler): the program ends at once, with its
// state intact for a core dump.  Sent by another process (kill -SEGV),
// they are a request to stop like any other, and are handed to the
// cleanup thread.
const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};
constexpr size_t kFaultCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
struct sigaction g_fault_before[kFaultCount];  // the actions replaced

bool ignored_at_start(int sig) {
    struct sigaction now {};
    return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// The terminating signals that this program is to act on: those that its
// caller did not set to be ignored (nohup ignores SIGHUP; a shell without
// job control, SIGINT for a command run in the background; a caller that
// ignores SIGPIPE gets EPIPE from a write instead).
sigset_t cleanup_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals)
        if (!ignored_at_start(sig)) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        if (!ignored_at_start(sig)) sigaddset(&set, sig);
    return set;
}

sigset_t g_waited;                   // the signals the cleanup thread waits for
std::atomic<bool> g_handled{false};  // the cleanup thread runs
std::atomic<int> g_forwarded{0};     // a fault signal sent from outside

// Removes the private folders (and what a cleanup left in them); under the
// registry's lock.
void remove_private_folders(Registry &r) {
    for (auto &entry : r.folders) {
        rmdir(entry.second.path.c_str());
        if (entry.second.fd >= 0) close(entry.second.fd);
    }
    r.folders.clear();
}

[[noreturn]] void clean_up_and_die(int sig) {
    Registry &r = registry();
    r.mutex.lock();  // kept: nothing is created or renamed from now on
    for (const auto &entry : r.files) unlink(entry.second.c_str());
    remove_private_folders(r);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

extern "C" void remove_private_folders_at_exit() {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    remove_private_folders(r);
}

// Removes the private folders in dir (open on folder) that a run killed
// without its cleanup left: those of this user whose lock nobody holds.
void remove_stale_folders(int dir) {
    int scan = dup(dir);
    if (scan < 0) return;
    DIR *d = fdopendir(scan);
    if (d == nullptr) {
        close(scan);
        return;
    }
    while (const dirent *e = readdir(d)) {
        if (std::strlen(e->d_name) != kPrivateNameSize ||
            std::strncmp(e->d_name, kPrivatePrefix, kPrivatePrefixSize) != 0 ||
            (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN))
            continue;
        int fd = openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        // Only files are ever made in a private folder.
        int inner = dup(fd);
        if (DIR *p = inner >= 0 ? fdopendir(inner) : nullptr) {
            while (const dirent *f = readdir(p))
                if (std::strcmp(f->d_name, ".") != 0 && std::strcmp(f->d_name, "..") != 0)
                    unlinkat(fd, f->d_name, 0);
            closedir(p);
        } else if (inner >= 0) {
            close(inner);
        }
        unlinkat(dir, e->d_name, AT_REMOVEDIR);
        close(fd);
    }
    closedir(d);
}

// The private folder of this run in folder, made (and the stale ones there
// removed) at its first use; null with errno.  Under the registry's lock.
const PrivateFolder *private_folder(Registry &r, const std::string &folder) {
    auto found = r.folders.find(folder);
    if (found != r.folders.end()) return &found->second;
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return nullptr;
    remove_stale_folders(dir);
    close(dir);
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string path = folder + "/" + kPrivatePrefix + "XXXXXX";
        if (mkdtemp(path.data()) == nullptr) return nullptr;
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Another run that removes stale folders may take this one between
        // its making and its lock: it is then gone, or locked, and another
        // is made.  A file system without locks (some network ones) keeps
        // the folder unlocked: no other run removes it, nor, after a
        // SIGKILL, anyone but the user.
        struct stat held, named;
        if (fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno == ENOLCK || errno == EBADF ||
                        errno == EOPNOTSUPP)) {
            if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                if (r.folders.empty()) std::atexit(&remove_private_folders_at_exit);
                PrivateFolder &p = r.folders[folder];
                p.path = std::move(path);
                p.fd = fd;
                return &p;
            }
        }
        if (fd >= 0) close(fd);
        rmdir(path.c_str());
    }
    errno = EAGAIN;
    return nullptr;
}

std::string kept_base(const std::string &base) { return base.substr(0, kBaseKept); }

}  // namespace

std::string temp_folder() {
    const char *dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

int open_anonymous_file(const std::string &folder, std::string *error) {
    int fd;
    do fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        *error = "cannot make a temporary file in " + folder + ": " + std::strerror(errno);
        return -1;
    }
    // No anonymous files here: a named one, unlinked at once.  Under the
    // lock, so that the cleanup never runs between the two.
    std::string name = folder + "/sprint-convert.XXXXXX";
    std::lock_guard<std::mutex> lock(registry().mutex);
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot make a temporary file in " + folder + ": " + std::strerror(errno);
        return -1;
    }
    unlink(name.c_str());
    return fd;
}

int open_unlinked_output(const std::string &folder, unsigned mode) {
    if (!can_link_anonymous()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd;
    do fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
    while (fd < 0 && errno == EINTR);
    return fd;
}

int hold_file(int fd) { return ::open(fd_path(fd).c_str(), O_PATH | O_CLOEXEC); }

bool link_into_place(int fd, const std::string &path) {
    return linkat(AT_FDCWD, fd_path(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

int create_registered(const std::string &folder, const std::string &base, std::string *name,
                      int *slot) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const PrivateFolder *p = private_folder(r, folder);
    if (p == nullptr) return -1;
    std::string pattern = p->path + "/" + kept_base(base) + ".XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    *slot = r.next++;
    r.files.emplace(*slot, pattern);
    *name = std::move(pattern);
    return fd;
}

int link_registered(int fd, const std::string &folder, const std::string &base, std::string *name) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const PrivateFolder *p = private_folder(r, folder);
    if (p == nullptr) return -1;
    // The name is the output's and a count, tried until one is free (the
    // same output may be written twice at once).
    const std::string stem = p->path + "/" + kept_base(base) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = stem + std::to_string(r.next);
        int slot = r.next++;
        if (link_into_place(fd, candidate)) {
            *name = candidate;
            r.files.emplace(slot, candidate);
            return slot;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool rename_registered(int slot, const std::string &temp, const std::string &target) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (rename(temp.c_str(), target.c_str()) != 0) return false;
    r.files.erase(slot);
    return true;
}

void remove_registered(int slot, const std::string &temp) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    unlink(temp.c_str());
    r.files.erase(slot);
}

namespace {

pthread_t g_cleanup_thread;
std::atomic<bool> g_exiting{false};

extern "C" void *wait_for_signal(void *) {
    for (;;) {
        int sig = 0;
        if (sigwait(&g_waited, &sig) != 0) continue;
        const int forwarded = g_forwarded.exchange(0);
        if (forwarded != 0) clean_up_and_die(forwarded);
        if (g_exiting.load()) return nullptr;
        clean_up_and_die(sig);
    }
}

// The signal that wakes the cleanup thread at a normal exit: one it waits
// for, that nothing else sends to it.
int g_wake_signal = 0;

// At a normal exit the cleanup thread is woken and joined, so that no
// thread outlives main (memory checkers count its stack as lost).
extern "C" void stop_cleanup_thread() {
    g_exiting.store(true);
    pthread_kill(g_cleanup_thread, g_wake_signal);
    pthread_join(g_cleanup_thread, nullptr);
}

// A fault signal: sent by another process, it wakes the cleanup thread,
// which ends the program by it after the cleanup; raised by a fault or by
// abort(), the action before this one is put back and the signal taken by
// it (a faulting instruction faults again on return).
extern "C" void on_fault_signal(int sig, siginfo_t *info, void *) {
    size_t k = 0;
    while (k < kFaultCount && kFaultSignals[k] != sig) ++k;
    const bool sent = info != nullptr && info->si_code <= 0 && info->si_pid != getpid();
    if (sent && k < kFaultCount) {
        g_forwarded.store(sig);
        pthread_kill(g_cleanup_thread, g_wake_signal);
        return;
    }
    if (k < kFaultCount) sigaction(sig, &g_fault_before[k], nullptr);
    else signal(sig, SIG_DFL);
    if (info == nullptr || info->si_code <= 0) raise(sig);  // abort(), raise(): again
}

void install_fault_handlers() {
    for (size_t k = 0; k < kFaultCount; ++k) {
        const int sig = kFaultSignals[k];
        if (ignored_at_start(sig)) continue;
        struct sigaction action {};
        action.sa_sigaction = &on_fault_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, &g_fault_before[k]);
    }
}

}  // namespace

void install_cleanup_handlers() {
    g_waited = cleanup_signals();
    pthread_sigmask(SIG_BLOCK, &g_waited, nullptr);
    registry();
    for (int sig : kCleanupSignals)
        if (sigismember(&g_waited, sig)) {
            g_wake_signal = sig;
            break;
        }
    if (g_wake_signal == 0)
        for (int sig = SIGRTMIN; sig <= SIGRTMAX && g_wake_signal == 0; ++sig)
            if (sigismember(&g_waited, sig)) g_wake_signal = sig;
    if (g_wake_signal == 0) return;
    if (!start_thread(&g_cleanup_thread, &wait_for_signal)) {
        // No thread to take them: the signals end the program as before,
        // without the cleanup.
        pthread_sigmask(SIG_UNBLOCK, &g_waited, nullptr);
        return;
    }
    g_handled.store(true);
    install_fault_handlers();
    std::atexit(&stop_cleanup_thread);
}

void end_by_broken_pipe() {
    if (!g_handled.load() || !sigismember(&g_waited, SIGPIPE)) return;
    clean_up_and_die(SIGPIPE);
}

}  // namespace sc
