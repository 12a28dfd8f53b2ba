#include "temp_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sc {

namespace {

// The named temporary files that exist on disk, by slot.  The cleanup
// takes the lock and never gives it back: whoever would create, rename or
// remove a file after it waits until the program ends.
struct Registry {
    std::mutex mutex;
    std::map<int, std::string> files;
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

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The terminating signals that this program is to act on: those that its
// caller did not set to be ignored (nohup ignores SIGHUP; a shell without
// job control, SIGINT for a command run in the background).
sigset_t cleanup_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        sigaddset(&set, sig);
    }
    return set;
}

[[noreturn]] void clean_up_and_die(int sig) {
    Registry &r = registry();
    r.mutex.lock();  // kept: nothing is created or renamed from now on
    for (const auto &entry : r.files) unlink(entry.second.c_str());
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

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

bool link_into_place(int fd, const std::string &path) {
    return linkat(AT_FDCWD, fd_path(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

int create_registered(std::string *pattern, int *slot) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    int fd = mkostemp(pattern->data(), O_CLOEXEC);
    if (fd < 0) return -1;
    *slot = r.next++;
    r.files.emplace(*slot, *pattern);
    return fd;
}

int link_registered(int fd, const std::string &pattern, std::string *name) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The XXXXXX of the pattern become the process and a count, tried
    // until a name is free.
    const std::string stem = pattern.substr(0, pattern.size() - 6);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = stem + std::to_string(getpid()) + "-" + std::to_string(r.next);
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

sigset_t g_waited;  // the signals the cleanup thread waits for
pthread_t g_cleanup_thread;
std::atomic<bool> g_exiting{false};

extern "C" void *wait_for_signal(void *) {
    for (;;) {
        int sig = 0;
        if (sigwait(&g_waited, &sig) != 0) continue;
        if (g_exiting.load()) return nullptr;
        clean_up_and_die(sig);
    }
}

// At a normal exit the cleanup thread is woken and joined, so that no
// thread outlives main (memory checkers count its stack as lost).
extern "C" void stop_cleanup_thread() {
    g_exiting.store(true);
    for (int sig : kCleanupSignals)
        if (sigismember(&g_waited, sig)) {
            pthread_kill(g_cleanup_thread, sig);
            break;
        }
    pthread_join(g_cleanup_thread, nullptr);
}

}  // namespace

void install_cleanup_handlers() {
    g_waited = cleanup_signals();
    pthread_sigmask(SIG_BLOCK, &g_waited, nullptr);
    registry();
    bool any = false;
    for (int sig : kCleanupSignals) any = any || sigismember(&g_waited, sig);
    if (!any) return;
    if (pthread_create(&g_cleanup_thread, nullptr, &wait_for_signal, nullptr) != 0) {
        // No thread to take them: the signals end the program as before,
        // without the cleanup.
        pthread_sigmask(SIG_UNBLOCK, &g_waited, nullptr);
        return;
    }
    std::atexit(&stop_cleanup_thread);
}

}  // namespace sc
