// SPDX-License-Identifier: Apache-2.0
// The page's files, built into the program from tools/sprint-view/web/
// (embed.cmake writes the table).
#ifndef SPT_VIEW_WEB_FILES_H
#define SPT_VIEW_WEB_FILES_H

#include <cstddef>

namespace sv {

struct WebFile {
    const char *name;  // "index.html", "app.js", ...
    const char *data;
    size_t size;
};

extern const WebFile kWebFiles[];
extern const size_t kWebFileCount;

}  // namespace sv

#endif
