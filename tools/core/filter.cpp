// SPDX-License-Identifier: Apache-2.0
#include "filter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <unistd.h>

#ifndef SC_FILTER_BUILD_DIR
#define SC_FILTER_BUILD_DIR ".."  // from the program's folder
#endif
#ifndef SC_FILTER_INSTALL_DIR
// Joined, like the build directory, to the folder of the running program by filter_candidates, so
// a relative value does not depend on the current directory.
#define SC_FILTER_INSTALL_DIR "../lib"
#endif
#ifndef SC_FILTER_SONAME
// A bare name without a slash makes dlopen search the loader's own paths; load then asks the
// loader which file it took.
#define SC_FILTER_SONAME "libvs_spt.so.1"
#endif

namespace sc {

// Each early return in load after the handle is stored ends here too, so a rejected library is
// closed again. The bound entry pointers must not be called afterwards.
Filter::~Filter() {
    if (handle != nullptr) dlclose(handle);
}

namespace {

// F is deduced from the field, which gives the untyped table entry its signature. A null entry is
// stored as well and reported as false.
template <class F>
bool bind(VwRoutine entry, F *out) {
    *out = reinterpret_cast<F>(entry);
    return entry != nullptr;
}

// The answer to one VwGetInfo code, read into a buffer larger than the
// filter should write, so that a wrong library cannot write past it.
// False when the filter does not know the code.
struct InfoAnswer {
    alignas(8) unsigned char bytes[64] = {};
    // The instance argument is null because these questions are put before any instance has been
    // allocated.
    bool ask(const Filter &f, VwWord code) { return f.get_info(bytes, code, nullptr) == 1; }
    // A numeric answer, 16 or 32 bits wide.
    uint32_t word(size_t width) const {
        if (width == 2) {
            uint16_t value;
            std::memcpy(&value, bytes, sizeof value);
            return value;
        }
        uint32_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    // A string answer of at most size bytes with its NUL.
    std::string text(size_t size) const {
        const char *s = reinterpret_cast<const char *>(bytes);
        // The bound ends the string at size bytes even if the answer holds no NUL.
        return std::string(s, strnlen(s, size));
    }
};

// What a library must answer to be this filter.
struct InfoCheck {
    VwWord code;
    size_t width;  // bytes of the answer
    uint32_t want;
    const char *otherwise;
};
// Checked in this order by load, which reports the first mismatch only.
constexpr InfoCheck kInfoChecks[] = {
    {VW_GETINFO_MARKER, 4, VW_INFO_MARKER, "wrong marker word"},
    {VW_GETINFO_FORMAT_IDS, 2, VW_SPRINT_FORMAT_ID, "it does not read format 1022"},
    {VW_GETINFO_SAVE_SIZE, 2, VW_SAVE_SIZE, "its save area is not 36 bytes"},
};

// The SONAME in the dynamic section of the loaded library.  The C library
// may have relocated the string table's address in place or not, so an
// address below the load address is taken as relative to it.
std::string soname_of(void *handle) {
    link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr)
        return {};
    ElfW(Addr) strtab = 0;
    ElfW(Xword) offset = 0;
    bool has_name = false;
    // The string table and the name's offset may come in either order, so they are combined only
    // after the whole section has been walked.
    for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) strtab = d->d_un.d_ptr;
        else if (d->d_tag == DT_SONAME) {
            offset = d->d_un.d_val;
            has_name = true;
        }
    }
    if (!has_name || strtab == 0) return {};
    // For example, with a load address of 0x7f0000000000, an entry of 0x400 becomes
    // 0x7f0000000400, while one already at or above the load address is kept.
    if (strtab < map->l_addr) strtab += map->l_addr;
    // The name lies in the library's own memory; the returned string is a copy that outlives
    // dlclose.
    return reinterpret_cast<const char *>(strtab + offset);
}

// "1.0.0" of ".../libvs_spt.so.1.0.0", after following links.
std::string version_of(const std::string &path) {
    char resolved[PATH_MAX];
    std::string file = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so nothing is erased.
    file.erase(0, file.rfind('/') + 1);
    const size_t so = file.find(".so.");
    if (so == std::string::npos) return {};
    // In libvs_spt.so.1.0.0 the match is at 9, so the version starts at 13. A suffix with anything
    // but digits and dots gives an empty version.
    std::string version = file.substr(so + 4);
    for (char c : version)
        if ((c < '0' || c > '9') && c != '.') return {};
    return version;
}

}  // namespace

// The order matters: the entry table is bound before VwGetInfo can be asked, and the checks pass
// before the descriptive fields are filled.
std::unique_ptr<Filter> Filter::load(const std::string &path, std::string *error) {
    // RTLD_NOW makes an unresolved function fail here, with a message, rather than at its first
    // call; RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded later.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        *error = std::string("cannot load the filter: ") + (why ? why : "unknown reason");
        return nullptr;
    }
    auto filter = std::make_unique<Filter>();
    // From here on the Filter owns the handle, so the returns below need no dlclose.
    filter->handle = handle;
    filter->path = path;
    // Loaded by its name alone: the file that the dynamic loader found.
    link_map *map = nullptr;
    if (path.find('/') == std::string::npos && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
        char resolved[PATH_MAX];
        filter->path = realpath(map->l_name, resolved) != nullptr ? resolved : map->l_name;
    }

    using GetRtnsFn = void (*)(VwRoutine *, VwWord);
    void *symbol = dlsym(handle, "VwGetRtns");
    if (symbol == nullptr) {
        *error = "not the Sprint filter: it has no VwGetRtns";
        return nullptr;
    }
    // Zeroed so that an entry the library leaves unfilled reads as null and bind reports it.
    VwRoutine table[VW_ENTRY_TABLE_SIZE] = {};
    reinterpret_cast<GetRtnsFn>(symbol)(table, VW_ENTRY_TABLE_SIZE);

    Filter &f = *filter;
    // The operator is & and not &&, so every bind runs and every field is stored even after one
    // has failed.
    bool complete = bind(table[VW_RTN_STREAMOPEN], &f.stream_open) &
                    bind(table[VW_RTN_STREAMSECTION], &f.stream_section) &
                    bind(table[VW_RTN_STREAMREAD], &f.stream_read) &
                    bind(table[VW_RTN_STREAMTELL], &f.stream_tell) &
                    bind(table[VW_RTN_STREAMSEEK], &f.stream_seek) &
                    bind(table[VW_RTN_GETINFO], &f.get_info) &
                    bind(table[VW_RTN_GETDATA], &f.get_data) &
                    bind(table[VW_RTN_SETDATA], &f.set_data) &
                    bind(table[VW_RTN_LOCALUP], &f.local_up) &
                    bind(table[VW_RTN_LOCALDOWN], &f.local_down) &
                    bind(table[VW_RTN_ALLOCPROC], &f.alloc_proc) &
                    bind(table[VW_RTN_FREEPROC], &f.free_proc) &
                    bind(table[VW_RTN_SETUSER], &f.set_user) &
                    bind(table[VW_RTN_SETSORTN], &f.set_so_rtn);
    if (!complete) {
        *error = "not the Sprint filter: its entry table is incomplete";
        return nullptr;
    }

    for (const InfoCheck &check : kInfoChecks) {
        InfoAnswer answer;
        // A code the filter does not know rejects the library just as a wrong value does.
        if (!answer.ask(f, check.code) || answer.word(check.width) != check.want) {
            *error = std::string("not the Sprint filter: ") + check.otherwise;
            return nullptr;
        }
    }
    InfoAnswer date, time;
    // These two are optional: without an answer the string stays empty and the load still
    // succeeds. The sizes count the NUL, 11 + 1 for the date and 8 + 1 for the time.
    if (date.ask(f, VW_GETINFO_BUILD_DATE)) f.build_date = date.text(12);
    if (time.ask(f, VW_GETINFO_BUILD_TIME)) f.build_time = time.text(9);
    f.soname = soname_of(handle);
    f.version = version_of(f.path);
    return filter;
}

std::vector<std::string> filter_candidates() {
    // Kept when the program's own path cannot be read, which makes the candidates relative to the
    // current directory.
    std::string dir = ".";
    char self[PATH_MAX];
    // readlink writes no NUL, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string exe(self);
        size_t slash = exe.rfind('/');
        // A program at /usr/bin/x gives /usr/bin; one directly under the root keeps the slash
        // itself.
        if (slash != std::string::npos) dir = exe.substr(0, slash == 0 ? 1 : slash);
    }
    std::vector<std::string> out;
    // The order is the precedence, since find_filter takes the first candidate that exists.
    for (std::string sub : {".", SC_FILTER_BUILD_DIR, SC_FILTER_INSTALL_DIR})
        for (const char *name : {"libvs_spt.so", "libvs_spt.so.1"}) {
            while (sub.size() > 1 && sub.back() == '/') sub.pop_back();
            std::string candidate = dir + "/" + sub + "/" + name;
            char resolved[PATH_MAX];
            // A path that does not resolve stays in the list as built; existence is tested by
            // find_filter.
            if (realpath(candidate.c_str(), resolved) != nullptr) candidate = resolved;
            bool seen = false;
            // Both names often link to one file, which after resolving is listed once.
            for (const auto &c : out) seen |= c == candidate;
            if (!seen) out.push_back(candidate);
        }
    return out;
}

std::unique_ptr<Filter> find_filter(const std::string &explicit_path, std::string *where,
                                    std::string *error) {
    return find_filter(explicit_path, filter_candidates(),
                       "filter library not found beside the program, in the build tree, in the "
                       "library folder or in the library path (name it with --filter PATH or "
                       "VS_SPT_FILTER)",
                       where, error);
}

std::unique_ptr<Filter> find_filter(const std::string &explicit_path,
                                    const std::vector<std::string> &candidates,
                                    const std::string &not_found, std::string *where,
                                    std::string *error) {
    std::string path = explicit_path;
    if (path.empty()) {
        const char *env = std::getenv("VS_SPT_FILTER");
        // An empty variable counts as unset.
        if (env != nullptr && *env != '\0') path = env;
    }
    if (path.empty()) {
        for (const auto &candidate : candidates)
            if (access(candidate.c_str(), F_OK) == 0) {
                // Existence alone decides: if this file then fails to load, its error is returned
                // and no later candidate is tried.
                path = candidate;
                break;
            }
    }
    if (path.empty()) {
        // By its SONAME, where the dynamic loader looks: the program's
        // run-time search path (the install's library folder, relative to
        // the program), then the system's library path.
        std::string why;
        // The loader's reason stays in why; on failure the caller gets not_found instead.
        if (auto filter = Filter::load(SC_FILTER_SONAME, &why)) {
            *where = filter->path;
            return filter;
        }
        *where = "libvs_spt.so";
        *error = not_found;
        return nullptr;
    }
    *where = path;
    // Tested before loading so that a missing file is reported with the system's own error text.
    if (access(path.c_str(), F_OK) != 0) {
        *error = std::string("filter library: ") + std::strerror(errno);
        return nullptr;
    }
    return Filter::load(path, error);
}

}  // namespace sc
