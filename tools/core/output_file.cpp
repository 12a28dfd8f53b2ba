#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sc {

namespace {

mode_t g_umask = 022;

// Temporary files being written, for the signal handler.  A slot is in use
// while state is 2; the handler reads nothing else.
struct TempSlot {
    std::atomic<int> state{0};   // 0 free, 1 being filled, 2 in use
    char path[4096];
};
constexpr int kSlots = 512;
TempSlot g_slots[kSlots];

int register_temp(const std::string &path) {
    if (path.size() >= sizeof g_slots[0].path) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void unregister_temp(int slot) {
    if (slot >= 0) g_slots[slot].state.store(0);
}

extern "C" void on_terminate(int sig) {
    for (auto &slot : g_slots)
        if (slot.state.load() == 2) unlink(slot.path);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void remember_umask() {
    // Linux shows the umask in /proc/self/status, which reads it without
    // changing it for a moment under the other threads of a process (a
    // Python interpreter that imports the module late); elsewhere umask()
    // must set it to read it.
    if (std::FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(status);
        if (found) {
            g_umask = mode_t(value & 0777);
            return;
        }
    }
    g_umask = umask(0);
    umask(g_umask);
}

void install_cleanup_handlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa {};
        sa.sa_handler = &on_terminate;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool make_directories(const std::string &path, std::string *error) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *error = std::strerror(ENOTDIR);
        return false;
    }
    std::string parent = folder_of(path);
    if (parent != path && parent != "." && parent != "/" && !make_directories(parent, error)) return false;
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = std::string("cannot create the folder: ") + std::strerror(errno);
        return false;
    }
    return true;
}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::open_stdout() {
    fd_ = 1;
    owns_fd_ = false;
}

bool OutputFile::open_spool(std::string *error) {
    const char *dir = std::getenv("TMPDIR");
    std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    std::string name = folder + "/sprint-convert.XXXXXX";
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        *error = "cannot make a temporary file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    owns_fd_ = true;
    unlink(name.c_str());
    return true;
}

bool OutputFile::open_file(const std::string &path, std::string *error) {
    target_ = path;
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno_ = EISDIR;
        *error = std::strerror(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a pipe or a socket: written in place.
        do fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            errno_ = errno;
            *error = std::strerror(errno);
            return false;
        }
        owns_fd_ = true;
        return true;
    }
    // The name stays within NAME_MAX however long the target's is.
    std::string temp = folder_of(path) + "/." + base_of(path).substr(0, 200) + ".sprint-convert-XXXXXX";
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) {
        errno_ = errno;
        *error = std::strerror(errno);
        return false;
    }
    slot_ = register_temp(temp);
    owns_fd_ = true;
    temp_ = temp;
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~g_umask);
    // Keeping the owner of a replaced file is not permitted to an ordinary
    // user; the new file is then the user's own, as when an editor saves.
    if (exists && fchown(fd_, st.st_uid, st.st_gid) != 0) errno = 0;
    fchmod(fd_, mode);
    return true;
}

bool OutputFile::commit(std::string *error) {
    if (!owns_fd_) {
        return true;
    }
    bool ok = true;
    int err = 0;
    if (!temp_.empty() && fsync(fd_) != 0) {
        ok = false;
        err = errno;
    }
    if (close(fd_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    fd_ = -1;
    owns_fd_ = false;
    if (temp_.empty()) {
        if (!ok) {
            errno_ = err;
            *error = std::strerror(err);
        }
        return ok;
    }
    if (ok && rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp_.c_str());
        errno_ = err;
        *error = std::strerror(err);
    }
    unregister_temp(slot_);
    slot_ = -1;
    temp_.clear();
    return ok;
}

void OutputFile::abandon() {
    if (owns_fd_ && fd_ >= 0) close(fd_);
    fd_ = -1;
    owns_fd_ = false;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
    unregister_temp(slot_);
    slot_ = -1;
}

bool OutputFile::rewind_for_reading() { return lseek(fd_, 0, SEEK_SET) == 0; }

}  // namespace sc
