// SPDX-License-Identifier: Apache-2.0
// Binding the filter library at run time.
//
// The library is opened with dlopen and bound through VwGetRtns alone: the
// entry table it fills is the only way the host reaches the filter.  Before
// anything is read, VwGetInfo must give the marker word (code 12) and the
// format identifier of the format read here (code 7), and a 36-byte save
// area (code 1): a library that answers otherwise is not this filter.
#ifndef SPT_HOST_FILTER_H
#define SPT_HOST_FILTER_H

#include <memory>
#include <string>
#include <vector>

#include "vs_spt.h"

namespace sc {

struct Filter {
    using StreamOpenFn = VwWord (*)(VwWord, VwWord, VwWord, FileInfoRec *, SptProc *);
    using StreamFn = VwWord (*)(VwCharFile *, SptProc *);
    using GetInfoFn = VwWord (*)(void *, VwWord, SptProc *);
    using GetDataFn = void (*)(void *, SptProc *);
    using SetDataFn = void (*)(const void *, SptProc *);
    using LocalUpFn = void (*)(VwBlockFile *, VwCharFile **, SptProc *);
    using LocalDownFn = void (*)(VwCharFile *, VwBlockFile **, SptProc *);
    using AllocProcFn = SptProc *(*)();
    using FreeProcFn = void (*)(SptProc *);
    using SetUserFn = void (*)(VwWord, VwWord, SptProc *);
    using SetSoRtnFn = void (*)(VwWord, VwRoutine, SptProc *);

    StreamOpenFn stream_open;
    StreamFn stream_section;
    StreamFn stream_read;
    StreamFn stream_tell;
    StreamFn stream_seek;
    GetInfoFn get_info;
    GetDataFn get_data;
    SetDataFn set_data;
    LocalUpFn local_up;
    LocalDownFn local_down;
    AllocProcFn alloc_proc;
    FreeProcFn free_proc;
    SetUserFn set_user;
    SetSoRtnFn set_so_rtn;

    std::string path;  // the library as opened
    // The build stamp of information codes 8 and 9: constants of the
    // filter's interface ("Oct 12 1995", "17:03:58"), the same in every
    // build, not the date this library was built.
    std::string build_date;
    std::string build_time;
    std::string soname;   // the library's SONAME (libvs_spt.so.1), if any
    std::string version;  // from the name of the file it resolves to
                          // (libvs_spt.so.1.0.0: 1.0.0); empty if none
    void *handle = nullptr;

    Filter() = default;
    ~Filter();
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;

    // Opens and checks the library at path.  On failure: null, and *error
    // holds the reason ("cannot load: ...", "not the Sprint filter: ...").
    static std::unique_ptr<Filter> load(const std::string &path, std::string *error);
};

// Where to look for the library when neither --filter nor VS_SPT_FILTER
// names one: beside the program, in the build tree, in the install's
// library folder.
std::vector<std::string> filter_candidates();

// Finds and loads the filter the way every host does: the explicit path if
// one is given, else $VS_SPT_FILTER, else the first of candidates that
// exists (by default filter_candidates(), with not_found the message when
// none does), else the library by its SONAME where the dynamic loader
// looks (the program's RUNPATH, LD_LIBRARY_PATH, the system's folders).
// On failure: null, *where names what was tried and *error
// says why.
std::unique_ptr<Filter> find_filter(const std::string &explicit_path, std::string *where,
                                    std::string *error);
std::unique_ptr<Filter> find_filter(const std::string &explicit_path,
                                    const std::vector<std::string> &candidates,
                                    const std::string &not_found, std::string *where,
                                    std::string *error);

}  // namespace sc

#endif
