// SPDX-License-Identifier: Apache-2.0
#include "scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "temp_file.h"

namespace vs_spt_python {

namespace {

// The folder is where the anonymous file is made, since a hard link cannot cross file systems:
// "a.txt" gives ".", "/a.txt" gives "/", "/d/a.txt" gives "/d".
std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ScratchFile::open(const std::string &path, std::string *error) {
    target_ = path;
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno_ = EISDIR;
        *error = std::strerror(errno_);
        return false;
    }
    if (exists && S_ISREG(st.st_mode)) {
        // A symbolic link to a file is written through, as OutputFile does.
        char *real = realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            errno_ = errno;
            *error = std::strerror(errno_);
            return false;
        }
        target_ = real;
        std::free(real);
    }
    if (!exists || S_ISREG(st.st_mode)) {
        fd_ = sc::open_unlinked_output(folder_of(target_), 0666);  // the umask applies
        if (fd_ >= 0) {
            replace_ = exists;
            // A replaced target keeps its permission bits: one of mode 0600 stays 0600, where the
            // new file would otherwise have 0666 less the umask.
            if (exists && fchmod(fd_, st.st_mode & 07777) != 0) {
                errno_ = errno;
                *error = std::strerror(errno_);
                abandon();
                return false;
            }
            return true;
        }
    }
    // Also reached when the anonymous file could not be made; from here fd(), error() and commit()
    // answer from fallback_.
    fallback_ = std::make_unique<sc::OutputFile>();
    return fallback_->open_file(path, error);
}

bool ScratchFile::commit(std::string *error) {
    if (fallback_) return fallback_->commit(error);
    if (fd_ < 0) return true;
    bool ok;
    if (!replace_) {
        ok = sc::link_into_place(fd_, target_);
        if (!ok && errno == EEXIST) replace_ = true;  // made meanwhile: replaced
    }
    // A hard link cannot take a name in use, so the file first gets a temporary name in the same
    // folder and is then renamed over the target, which readers see either old or new.
    if (replace_) {
        std::string temp;
        const std::string pattern = folder_of(target_) + "/.vs_spt-XXXXXX";
        const int slot = sc::link_registered(fd_, pattern, &temp);
        ok = slot >= 0 && sc::rename_registered(slot, temp, target_);
        if (slot >= 0 && !ok) {
            // The cleanup may change errno, and the failure reported below is that of the link or
            // rename.
            const int saved = errno;
            sc::remove_registered(slot, temp);
            errno = saved;
        }
    }
    if (!ok) {
        errno_ = errno;
        *error = std::strerror(errno_);
    }
    // Closing drops a file that never got a name; fd_ = -1 then keeps the destructor from closing
    // a number that may have been reused.
    close(fd_);
    fd_ = -1;
    return ok;
}

void ScratchFile::abandon() {
    if (fallback_) fallback_->abandon();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace vs_spt_python
