// SPDX-License-Identifier: Apache-2.0
// Output files: what the host core does to the process while it makes
// them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "output_file.h"

namespace {

// Every call of umask() in this program, counted on its way to the
// system: the umask is the process's, and setting it for a moment (to
// read it) would give a file that another thread creates meanwhile the
// wrong permission bits.
std::atomic<int> g_umask_calls{0};

}  // namespace

extern "C" mode_t umask(mode_t mask) noexcept {
    g_umask_calls.fetch_add(1);
    return mode_t(syscall(SYS_umask, mask));
}

namespace sc {
namespace {

// remember_umask() reads the umask without setting it, and a new output
// then gets the bits it allows.
TEST(OutputFile, UmaskReadWithoutSettingIt) {
    const mode_t old = ::umask(027);
    const int calls = g_umask_calls.load();
    remember_umask();
    EXPECT_EQ(g_umask_calls.load(), calls) << "the umask was set to be read";

    char folder[] = "/tmp/output-file-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/new.txt";
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.open_file(path, &error)) << error;
    ASSERT_TRUE(file.commit(&error)) << error;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    unlink(path.c_str());
    rmdir(folder);
    ::umask(old);
    remember_umask();
}

}  // namespace
}  // namespace sc
