// SPDX-License-Identifier: Apache-2.0
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "threads.h"

namespace sc {

namespace {

mode_t g_umask = 022;

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// At most this many files of a group are synced at once.
constexpr size_t kSyncThreads = 8;

// fsync of a folder, so that the names just given in it last.
int sync_folder(const std::string &folder) {
    int fd;
    do fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    // Some file systems cannot sync a folder; their names are as durable
    // as they can make them.
    return err == EINVAL || err == EROFS ? 0 : err;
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

bool make_directories(const std::string &path, std::string *error) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *error = std::strerror(ENOTDIR);
        return false;
    }
    std::string parent = folder_of(path);
    if (parent != path && parent != "." && parent != "/" && !make_directories(parent, error))
        return false;
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = std::string("cannot create the folder: ") + std::strerror(errno);
        return false;
    }
    return true;
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open_spool(std::string *error) {
    fd_ = open_anonymous_file(temp_folder(), error);
    if (fd_ < 0) return false;
    kind_ = Kind::spool;
    return true;
}

bool OutputFile::open_file(const std::string &path, std::string *error) {
    target_ = path;
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    // A symbolic link to a regular file is written through: the file it
    // names is replaced, and the link stays (a rename over the link would
    // replace it instead, /dev/stdout in /dev for one).
    struct stat link;
    if (exists && S_ISREG(st.st_mode) && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char *real = realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            errno_ = errno;
            *error = std::strerror(errno_);
            return false;
        }
        target_ = real;
        std::free(real);
    }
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
            *error = std::strerror(errno_);
            return false;
        }
        kind_ = Kind::in_place;
        return true;
    }
    replace_ = exists;
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~g_umask);
    fd_ = open_unlinked_output(folder_of(target_), mode);
    if (fd_ >= 0) {
        kind_ = Kind::anonymous;
    } else {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            errno_ = errno;
            *error = std::strerror(errno_);
            return false;
        }
        fd_ = create_registered(folder_of(target_), base_of(target_), &temp_, &slot_);
        if (fd_ < 0) {
            errno_ = errno;
            *error = std::strerror(errno_);
            temp_.clear();
            return false;
        }
        kind_ = Kind::named;
    }
    // Keeping the owner of a replaced file is not permitted to an ordinary
    // user; the new file is then the user's own, as when an editor saves.
    if (exists && fchown(fd_, st.st_uid, st.st_gid) != 0) errno = 0;
    fchmod(fd_, mode);
    return true;
}

void OutputFile::close_fd() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool OutputFile::close_checked() {
    int fd = fd_;
    fd_ = -1;
    // Linux closes the descriptor whatever close() reports, EINTR included.
    if (close(fd) == 0 || errno == EINTR) return true;
    errno_ = errno;
    return false;
}

bool OutputFile::place(std::string *error) {
    if (kind_ == Kind::anonymous) {
        // close() may report a write error late (a network file system,
        // FUSE), so the file is closed before it takes a name, held
        // meanwhile by a descriptor that only keeps it linkable.
        int held = hold_file(fd_);
        if (held < 0 || !close_checked()) {
            if (held < 0) errno_ = errno;
            else close(held);
            *error = std::strerror(errno_);
            abandon();
            return false;
        }
        // A new name is given at once; an existing file is replaced by a
        // rename from a temporary name, since a link cannot replace.
        bool linked = !replace_ && link_into_place(held, target_);
        if (!linked && (replace_ || errno == EEXIST)) {
            slot_ = link_registered(held, folder_of(target_), base_of(target_), &temp_);
            if (slot_ >= 0) kind_ = Kind::named;
        }
        errno_ = errno;
        close(held);
        if (linked) {
            kind_ = Kind::none;
            return true;
        }
        if (kind_ != Kind::named) {
            *error = std::strerror(errno_);
            abandon();
            return false;
        }
    } else if (!close_checked()) {
        *error = std::strerror(errno_);
        abandon();
        return false;
    }
    if (!rename_registered(slot_, temp_, target_)) {
        errno_ = errno;
        *error = std::strerror(errno_);
        abandon();
        return false;
    }
    slot_ = -1;
    temp_.clear();
    kind_ = Kind::none;
    return true;
}

void OutputFile::start_writeback() {
    // Errors are not reported here (fsync reports them); where the call
    // is not supported it changes nothing.
    if (pending() && synced_) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool OutputFile::commit(std::string *error) {
    if (fd_ < 0) return true;
    if (!pending()) {
        // A device or pipe, or a spool: closing is all.
        bool ok = close_checked();
        if (!ok) *error = std::strerror(errno_);
        kind_ = Kind::none;
        return ok;
    }
    OutputFile *self = this;
    error->clear();
    commit_outputs(&self, 1, error);
    return error->empty();
}

void commit_outputs(OutputFile *const *files, size_t count, std::string *errors) {
    // Data first: each file on disk, with its own fsync, before any takes
    // its name.  The files of a group are synced several at once (a
    // journaling file system commits the fsyncs that wait together in one
    // go); an fsync reports the write-back errors of its own file only, and
    // FUSE and network file systems pass it on to their server, which they
    // do not with syncfs.
    std::vector<size_t> todo;
    for (size_t i = 0; i < count; ++i)
        if (files[i]->pending() && files[i]->synced_) todo.push_back(i);
    std::vector<int> results(todo.size(), 0);
    std::atomic<size_t> next{0};
    auto sync_some = [&] {
        for (size_t k; (k = next.fetch_add(1)) < todo.size();)
            results[k] = fsync(files[todo[k]]->fd_) == 0 ? 0 : errno;
    };
    std::vector<std::thread> helpers;
    const size_t wanted = todo.size() < kSyncThreads ? todo.size() : kSyncThreads;
    for (size_t t = 1; t < wanted; ++t) {
        std::thread helper;
        if (!start_thread(&helper, sync_some)) break;
        helpers.push_back(std::move(helper));
    }
    sync_some();
    for (std::thread &helper : helpers) helper.join();
    for (size_t k = 0; k < todo.size(); ++k) {
        if (results[k] == 0) continue;
        OutputFile &f = *files[todo[k]];
        f.errno_ = results[k];
        errors[todo[k]] = std::strerror(results[k]);
        f.abandon();
    }
    // Then the names, then each folder once.
    std::set<std::string> folders;
    std::vector<std::pair<size_t, std::string>> placed;
    for (size_t i = 0; i < count; ++i) {
        OutputFile &f = *files[i];
        if (!f.pending()) continue;
        if (f.place(&errors[i]) && f.synced_) placed.emplace_back(i, folder_of(f.target_));
    }
    for (const auto &p : placed) folders.insert(p.second);
    for (const std::string &folder : folders) {
        int err = sync_folder(folder);
        if (err == 0) continue;
        for (const auto &p : placed)
            if (p.second == folder) {
                files[p.first]->errno_ = err;
                errors[p.first] = std::string("cannot sync the folder: ") + std::strerror(err);
            }
    }
}

void OutputFile::abandon() {
    if (kind_ == Kind::named && !temp_.empty()) {
        close_fd();
        remove_registered(slot_, temp_);
    }
    close_fd();
    temp_.clear();
    slot_ = -1;
    kind_ = Kind::none;
}

bool OutputFile::rewind_for_reading() { return lseek(fd_, 0, SEEK_SET) == 0; }

}  // namespace sc
