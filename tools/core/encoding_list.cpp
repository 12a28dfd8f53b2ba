// SPDX-License-Identifier: Apache-2.0
// The names of the encodings that iconv knows (--list-encodings).
//
// iconv has no call that lists its names, so they are gathered where it
// keeps them: the configuration files of its converter modules
// ("gconv-modules" and the *.conf files of "gconv-modules.d", in the
// folders of $GCONV_PATH and in the "gconv" folder beside the C library),
// whose "alias NAME TARGET" and "module FROM TO FILE COST" lines name every
// loadable code page; and a list of the converters built into the C
// library, which no file names.  Each name is then tried with iconv_open in
// both directions, so the list holds exactly the names that --encoding and
// --output-encoding accept (and, on a C library without such files, the
// built-in list alone, as far as it opens).
#include <dirent.h>
#include <dlfcn.h>
#include <iconv.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "encoding.h"

namespace sc {

namespace {

// The names of the converters built into the C library, which no
// configuration file holds, and the common code pages, for a C library
// without configuration files.
const char *const kBuiltInNames[] = {
    "10646-1:1993",
    "ANSI_X3.4",
    "ANSI_X3.4-1968",
    "ANSI_X3.4-1986",
    "ASCII",
    "CP367",
    "CSASCII",
    "CSUCS4",
    "IBM367",
    "ISO-10646",
    "ISO-IR-193",
    "ISO-IR-6",
    "ISO646-US",
    "ISO_646.IRV:1991",
    "OSF00010020",
    "OSF00010100",
    "OSF00010101",
    "OSF00010102",
    "OSF00010104",
    "OSF00010105",
    "OSF00010106",
    "OSF05010001",
    "UCS-2",
    "UCS-2BE",
    "UCS-2LE",
    "UCS-4",
    "UCS-4BE",
    "UCS-4LE",
    "UCS2",
    "UCS4",
    "UNICODEBIG",
    "UNICODELITTLE",
    "US",
    "US-ASCII",
    "UTF-7",
    "UTF-8",
    "UTF8",
    "UTF-16",
    "UTF-16BE",
    "UTF-16LE",
    "UTF-32",
    "UTF-32BE",
    "UTF-32LE",
    "WCHAR_T",
    "ISO-8859-1",
    "ISO-8859-2",
    "ISO-8859-15",
    "CP437",
    "CP850",
    "CP852",
    "CP858",
    "CP1250",
    "CP1251",
    "CP1252",
    "KOI8-R",
    "MACINTOSH",
};

// The folders whose configuration files name iconv's modules.
std::vector<std::string> module_folders() {
    std::vector<std::string> folders;
    if (const char *path = std::getenv("GCONV_PATH")) {
        std::stringstream parts(path);
        std::string part;
        while (std::getline(parts, part, ':'))
            if (!part.empty()) folders.push_back(part);
    }
    // "gconv" beside the C library (lib/ARCH/gconv), and in /usr for a
    // C library in /lib.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&iconv_open), &info) != 0 && info.dli_fname != nullptr) {
        char resolved[PATH_MAX];
        std::string lib = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
        std::string dir = lib.substr(0, lib.rfind('/'));
        folders.push_back(dir + "/gconv");
        if (dir.compare(0, 4, "/lib") == 0) folders.push_back("/usr" + dir + "/gconv");
    }
    return folders;
}

// The names on the alias and module lines of one configuration file.
void read_module_file(const std::string &path, std::set<std::string> &names) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string kind, first, second;
        if (!(words >> kind >> first >> second) || (kind != "alias" && kind != "module")) continue;
        for (std::string name : {first, second}) {
            // Names end in "//"; INTERNAL is iconv's own, and a name with
            // a further "/" is one of its internal forms.
            if (name.size() > 2 && name.compare(name.size() - 2, 2, "//") == 0)
                name.resize(name.size() - 2);
            if (name.empty() || name == "INTERNAL" || name.find('/') != std::string::npos) continue;
            std::transform(name.begin(), name.end(), name.begin(), ascii_upper);
            names.insert(name);
        }
    }
}

bool opens(const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return false;
    iconv_close(cd);
    return true;
}

}  // namespace

std::vector<std::string> encoding_names() {
    std::set<std::string> candidates(std::begin(kBuiltInNames), std::end(kBuiltInNames));
    for (const std::string &folder : module_folders()) {
        read_module_file(folder + "/gconv-modules", candidates);
        std::vector<std::string> extra;
        if (DIR *d = opendir((folder + "/gconv-modules.d").c_str())) {
            while (const dirent *e = readdir(d)) {
                std::string name = e->d_name;
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0)
                    extra.push_back(folder + "/gconv-modules.d/" + name);
            }
            closedir(d);
        }
        for (const std::string &path : extra) read_module_file(path, candidates);
    }
    std::vector<std::string> names;
    for (const std::string &name : candidates)
        if (opens("UTF-8", name.c_str()) && opens(name.c_str(), "UTF-8")) names.push_back(name);
    return names;
}

}  // namespace sc
