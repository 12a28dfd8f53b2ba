// SPDX-License-Identifier: Apache-2.0
// What the host tests that drive the real filter share: a document in a
// temporary file, the filter library the build made (SC_TEST_FILTER), and
// a session of that filter on such a document.
#ifndef SPT_HOST_TEST_DOCUMENT_H
#define SPT_HOST_TEST_DOCUMENT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "filter.h"
#include "host.h"
#include "input.h"

namespace sc {

// A document in a temporary file, removed with the object.
struct TempDocument {
    std::string path;
    explicit TempDocument(const std::string &bytes) {
        const char *dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/sc-test-XXXXXX";
        int fd = mkstemp(path.data());
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }
    ~TempDocument() { unlink(path.c_str()); }
    TempDocument(const TempDocument &) = delete;
    TempDocument &operator=(const TempDocument &) = delete;
};

// The filter, loaded once for the test binary.
inline const Filter &test_filter() {
    static std::unique_ptr<Filter> f = [] {
        std::string error;
        auto loaded = Filter::load(SC_TEST_FILTER, &error);
        EXPECT_NE(loaded, nullptr) << error;
        return loaded;
    }();
    return *f;
}

// A document in a temporary file with a session of the test filter on it.
struct OpenDocument {
    TempDocument file;
    Input input;
    Session session{test_filter(), input};
    std::string error;

    explicit OpenDocument(const std::string &bytes) : file(bytes) {}
    // Opens the input and the session; false, with error set, if either fails.
    bool open() { return input.open(file.path, &error) && session.open(&error); }
};

}  // namespace sc

#endif
