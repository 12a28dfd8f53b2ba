#include "filter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#ifndef SC_FILTER_BUILD_DIR
#define SC_FILTER_BUILD_DIR ".."     // from the program's folder
#endif
#ifndef SC_FILTER_INSTALL_DIR
#define SC_FILTER_INSTALL_DIR "../lib"
#endif

namespace sc {

Filter::~Filter() {
    if (handle != nullptr) dlclose(handle);
}

namespace {

template <class F>
bool bind(VwRoutine entry, F *out) {
    *out = reinterpret_cast<F>(entry);
    return entry != nullptr;
}

}  // namespace

std::unique_ptr<Filter> Filter::load(const std::string &path, std::string *error) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        *error = std::string("cannot load the filter: ") + (why ? why : "unknown reason");
        return nullptr;
    }
    auto filter = std::make_unique<Filter>();
    filter->handle = handle;
    filter->path = path;

    using GetRtnsFn = void (*)(VwRoutine *, VwWord);
    void *symbol = dlsym(handle, "VwGetRtns");
    if (symbol == nullptr) {
        *error = "not the Sprint filter: it has no VwGetRtns";
        return nullptr;
    }
    VwRoutine table[VW_ENTRY_TABLE_SIZE] = {};
    reinterpret_cast<GetRtnsFn>(symbol)(table, VW_ENTRY_TABLE_SIZE);

    Filter &f = *filter;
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

    // The answers are read into buffers larger than the filter should
    // write, so a wrong library cannot write past them.
    alignas(8) unsigned char info[64] = {};
    uint32_t marker = 0;
    if (f.get_info(info, 12, nullptr) != 1 || (std::memcpy(&marker, info, 4), marker != VW_INFO_MARKER)) {
        *error = "not the Sprint filter: wrong marker word";
        return nullptr;
    }
    std::memset(info, 0, sizeof info);
    uint16_t format = 0;
    if (f.get_info(info, 7, nullptr) != 1 || (std::memcpy(&format, info, 2), format != VW_SPRINT_FORMAT_ID)) {
        *error = "not the Sprint filter: it does not read format 1022";
        return nullptr;
    }
    std::memset(info, 0, sizeof info);
    uint16_t save_size = 0;
    if (f.get_info(info, 1, nullptr) != 1 || (std::memcpy(&save_size, info, 2), save_size != VW_SAVE_SIZE)) {
        *error = "not the Sprint filter: its save area is not 36 bytes";
        return nullptr;
    }
    std::memset(info, 0, sizeof info);
    if (f.get_info(info, 8, nullptr) == 1)
        f.build_date.assign(reinterpret_cast<char *>(info), strnlen(reinterpret_cast<char *>(info), 12));
    std::memset(info, 0, sizeof info);
    if (f.get_info(info, 9, nullptr) == 1)
        f.build_time.assign(reinterpret_cast<char *>(info), strnlen(reinterpret_cast<char *>(info), 9));
    return filter;
}

std::vector<std::string> filter_candidates() {
    std::string dir = ".";
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string exe(self);
        size_t slash = exe.rfind('/');
        if (slash != std::string::npos) dir = exe.substr(0, slash == 0 ? 1 : slash);
    }
    std::vector<std::string> out;
    for (std::string sub : {".", SC_FILTER_BUILD_DIR, SC_FILTER_INSTALL_DIR})
        for (const char *name : {"libvs_spt.so", "libvs_spt.so.1"}) {
            while (sub.size() > 1 && sub.back() == '/') sub.pop_back();
            std::string candidate = dir + "/" + sub + "/" + name;
            char resolved[PATH_MAX];
            if (realpath(candidate.c_str(), resolved) != nullptr) candidate = resolved;
            bool seen = false;
            for (const auto &c : out) seen |= c == candidate;
            if (!seen) out.push_back(candidate);
        }
    return out;
}

std::unique_ptr<Filter> find_filter(const std::string &explicit_path, std::string *where,
                                    std::string *error) {
    return find_filter(explicit_path, filter_candidates(),
                       "filter library not found beside the program, in the build tree or in the "
                       "library folder (name it with --filter PATH or VS_SPT_FILTER)",
                       where, error);
}

std::unique_ptr<Filter> find_filter(const std::string &explicit_path,
                                    const std::vector<std::string> &candidates,
                                    const std::string &not_found, std::string *where,
                                    std::string *error) {
    std::string path = explicit_path;
    if (path.empty()) {
        const char *env = std::getenv("VS_SPT_FILTER");
        if (env != nullptr && *env != '\0') path = env;
    }
    if (path.empty()) {
        for (const auto &candidate : candidates)
            if (access(candidate.c_str(), F_OK) == 0) {
                path = candidate;
                break;
            }
    }
    if (path.empty()) {
        *where = "libvs_spt.so";
        *error = not_found;
        return nullptr;
    }
    *where = path;
    if (access(path.c_str(), F_OK) != 0) {
        *error = std::string("filter library: ") + std::strerror(errno);
        return nullptr;
    }
    return Filter::load(path, error);
}

}  // namespace sc
