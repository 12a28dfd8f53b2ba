// SPDX-License-Identifier: Apache-2.0
// An Output whose contents a test can read: it writes to an unlinked
// temporary file.
#ifndef SPT_HOST_TEST_OUTPUT_H
#define SPT_HOST_TEST_OUTPUT_H

#include <cstdio>
#include <string>
#include <unistd.h>

#include "output.h"

namespace sc {

struct TestOutput {
    std::FILE *file = std::tmpfile();
    Output out{fileno(file)};

    ~TestOutput() { std::fclose(file); }
    // Everything written so far.
    std::string text() {
        out.flush();
        std::string s;
        char buffer[4096];
        off_t size = lseek(fileno(file), 0, SEEK_END);
        for (off_t at = 0; at < size;) {
            ssize_t n = pread(fileno(file), buffer, sizeof buffer, at);
            if (n <= 0) break;
            s.append(buffer, size_t(n));
            at += n;
        }
        return s;
    }
};

}  // namespace sc

#endif
