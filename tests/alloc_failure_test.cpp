// SPDX-License-Identifier: Apache-2.0
// Exhausted memory: the instance and the character buffer allocations fail
// cleanly.  The test binary puts its own malloc and calloc in front of the C
// library's (the filter's calls resolve to them), failing the allocations
// of one chosen size on request.  AddressSanitizer keeps the allocator to
// itself, so under it these tests are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "test_host.h"

using namespace spt_test;

#if defined(__SANITIZE_ADDRESS__)
#define VS_SPT_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VS_SPT_OWN_ALLOCATOR 0
#endif
#endif
#ifndef VS_SPT_OWN_ALLOCATOR
#define VS_SPT_OWN_ALLOCATOR 1
#endif

namespace {
size_t g_failSize = 0;  // allocations of this size fail; 0: none
int g_failed = 0;       // allocations failed so far
}  // namespace

#if VS_SPT_OWN_ALLOCATOR
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);

extern "C" void *malloc(size_t size) noexcept {
    if (g_failSize != 0 && size == g_failSize) {
        ++g_failed;
        return nullptr;
    }
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size) noexcept {
    if (g_failSize != 0 && count * size == g_failSize) {
        ++g_failed;
        return nullptr;
    }
    return __libc_calloc(count, size);
}
#endif

namespace {

// Fails every allocation of `size` bytes while it lives.
struct FailAllocations {
    explicit FailAllocations(size_t size) {
        g_failSize = size;
        g_failed = 0;
    }
    ~FailAllocations() { g_failSize = 0; }
    int failed() const { return g_failed; }
};

struct AllocFailure : ::testing::Test {
    void SetUp() override {
        if (!VS_SPT_OWN_ALLOCATOR) GTEST_SKIP() << "the sanitizer owns the allocator";
    }
};

TEST_F(AllocFailure, AllocProcAnswersNull) {
    FailAllocations fail(sizeof(SptProc));
    EXPECT_EQ(VwAllocProc(), nullptr);
    EXPECT_EQ(fail.failed(), 1);
}

TEST_F(AllocFailure, BlockToCharAnswersNullAndTouchesNothing) {
    MemoryFile file(bytes("abc"));
    FailAllocations fail(sizeof(VwCharFile));
    EXPECT_EQ(VwBlockToChar(file.block()), nullptr);
    EXPECT_EQ(fail.failed(), 1);
    EXPECT_TRUE(file.calls.empty());
}

TEST_F(AllocFailure, LocalUpStoresNullAndStillFillsTheTable) {
    MemoryFile file(bytes("abc"));
    SptProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    std::memset(proc, 0x77, sizeof *proc);
    VwCharFile *handle = reinterpret_cast<VwCharFile *>(uintptr_t(0x1234));
    {
        FailAllocations fail(sizeof(VwCharFile));
        VwLocalUp(file.block(), &handle, proc);
        EXPECT_EQ(fail.failed(), 1);
    }
    EXPECT_EQ(handle, nullptr);
    for (VwRoutine entry : proc->SoTable) EXPECT_EQ(entry, reinterpret_cast<VwRoutine>(&SODummy));
    VwFreeProc(proc);
}

TEST_F(AllocFailure, CharBlockOpenClosesTheFileItOpened) {
    MemoryFile parent(bytes("parent"));
    parent.serve_opens(
        [](VwWord, const std::string &) -> std::optional<Bytes> { return bytes("child"); });
    VwCharFile *handle = VwBlockToChar(parent.block());
    ASSERT_NE(handle, nullptr);
    {
        FailAllocations fail(sizeof(VwCharFile));
        EXPECT_EQ(VwCharBlockOpen(handle, "child.spr", 0), VW_CHAR_OPEN_FAILED);
        EXPECT_EQ(fail.failed(), 1);
    }
    ASSERT_EQ(parent.children.size(), 1u);
    EXPECT_TRUE(parent.children[0]->closed);
    VwCharToBlock(handle);
}

TEST_F(AllocFailure, SUAllocAnswersNull) {
    FailAllocations fail(4321);
    EXPECT_EQ(SUAlloc(4321), nullptr);
    EXPECT_EQ(fail.failed(), 1);
}

}  // namespace
