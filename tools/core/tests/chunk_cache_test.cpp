// The chunk index and its cache file: entries read back while the index is
// built (from memory and from the file, across the point where they are
// written) and after, the chunk of any position, and the cache file used
// only for the document it was built for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "chunk_cache.h"

namespace sc {
namespace {

class ChunkCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/chunk-cache-test.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
        id_.device = 7;
        id_.inode = 1234;
        id_.size = 1000000;
        id_.modified_ns = 111;
        id_.changed_ns = 222;
        id_.sample_hash = 333;
        id_.filter_stamp = 444;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Entry i starts at position 100 * i.
    static ChunkEntry entry(uint32_t i) {
        ChunkEntry e{};
        e.save.chunkPos = 100 * i;
        e.breaks = i + 1;
        return e;
    }
    std::unique_ptr<ChunkIndex> built(uint32_t count) {
        std::string error;
        auto index = ChunkIndex::create(dir_, id_, &error);
        EXPECT_NE(index, nullptr) << error;
        for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(index->append(entry(i)));
        EXPECT_TRUE(index->finish(&error)) << error;
        return index;
    }

    std::string dir_;
    FileIdentity id_;
};

TEST_F(ChunkCacheTest, EntriesAndPositionsWhileBuiltAndAfter) {
    std::string error;
    auto index = ChunkIndex::create(dir_, id_, &error);
    ASSERT_NE(index, nullptr) << error;
    uint32_t n = 0;
    EXPECT_FALSE(index->find(0, &n)) << "nothing indexed yet";
    // 10,000 entries: written to the file in blocks of 4096, the rest in
    // memory until finish().
    for (uint32_t i = 0; i < 10000; ++i) ASSERT_TRUE(index->append(entry(i)));
    EXPECT_FALSE(index->complete());
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(index->count(), 10000u);
        ChunkEntry e;
        for (uint32_t i : {0u, 4095u, 4096u, 8191u, 8192u, 9999u}) {
            ASSERT_TRUE(index->get(i, &e));
            EXPECT_EQ(e.save.chunkPos, 100 * i);
            EXPECT_EQ(e.breaks, i + 1);
        }
        EXPECT_FALSE(index->get(10000, &e));
        std::vector<ChunkEntry> block(300);
        ASSERT_EQ(index->get(8000, 300, block.data()), 300u)
            << "across the written and the pending";
        for (uint32_t i = 0; i < 300; ++i) EXPECT_EQ(block[i].save.chunkPos, 100 * (8000 + i));
        EXPECT_EQ(index->get(9900, 300, block.data()), 100u) << "up to the last";
        EXPECT_EQ(index->get(10000, 1, block.data()), 0u);
        const struct {
            uint32_t position, chunk;
        } cases[] = {{0, 0},         {99, 0},        {100, 1},           {409599, 4095},
                     {409600, 4096}, {999900, 9999}, {4000000000u, 9999}};
        for (const auto &c : cases) {
            ASSERT_TRUE(index->find(c.position, &n));
            EXPECT_EQ(n, c.chunk) << "position " << c.position;
        }
    };
    check("being built");
    ASSERT_TRUE(index->finish(&error)) << error;
    EXPECT_TRUE(index->complete());
    EXPECT_FALSE(index->append(entry(10000))) << "a complete index takes no more";
    check("complete");
    auto loaded = ChunkIndex::load(dir_, id_, &error);
    ASSERT_NE(loaded, nullptr) << error;
    index = std::move(loaded);
    check("loaded from the cache");
}

TEST_F(ChunkCacheTest, TheCacheFileServesOnlyItsDocument) {
    built(50);
    std::string why;
    ASSERT_NE(ChunkIndex::load(dir_, id_, &why), nullptr) << why;
    struct stat st;
    ASSERT_EQ(stat(ChunkIndex::load(dir_, id_, &why)->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Any field of the identity that differs: the size, either time, the
    // sampled contents, the filter.  (Device and inode name the file.)
    FileIdentity changed[5] = {id_, id_, id_, id_, id_};
    changed[0].size += 1;
    changed[1].modified_ns += 1;
    changed[2].changed_ns += 1;
    changed[3].sample_hash ^= 1;
    changed[4].filter_stamp ^= 1;
    for (const FileIdentity &other : changed) {
        EXPECT_EQ(ChunkIndex::load(dir_, other, &why), nullptr);
        EXPECT_EQ(why, "the document has changed since it was indexed");
    }
    FileIdentity elsewhere = id_;
    elsewhere.inode += 1;
    EXPECT_EQ(ChunkIndex::load(dir_, elsewhere, &why), nullptr);
    EXPECT_EQ(why, "not in the cache");
}

TEST_F(ChunkCacheTest, DamagedAndUnfinishedFilesAreNotUsed) {
    std::string why, error;
    {
        auto unfinished = ChunkIndex::create(dir_, id_, &error);
        ASSERT_NE(unfinished, nullptr);
        for (uint32_t i = 0; i < 5000; ++i) unfinished->append(entry(i));
        EXPECT_EQ(ChunkIndex::load(dir_, id_, &why), nullptr)
            << "an index being built is no cache file";
    }
    EXPECT_EQ(ChunkIndex::load(dir_, id_, &why), nullptr) << "nor one given up";
    EXPECT_EQ(std::system(("test $(ls -A '" + dir_ + "' | wc -l) = 0").c_str()), 0)
        << "no temporary file left";

    std::string path = built(50)->path();
    ASSERT_EQ(truncate(path.c_str(), 80 + 40 * 50 - 1), 0);
    EXPECT_EQ(ChunkIndex::load(dir_, id_, &why), nullptr);
    EXPECT_EQ(why, "the cache file is damaged");
    ASSERT_EQ(truncate(path.c_str(), 10), 0);
    EXPECT_EQ(ChunkIndex::load(dir_, id_, &why), nullptr);
    EXPECT_EQ(why, "the cache file is damaged");
}

TEST_F(ChunkCacheTest, WithoutACacheFolderTheIndexStillWorks) {
    std::string error;
    auto index = ChunkIndex::create("", id_, &error);
    ASSERT_NE(index, nullptr) << error;
    for (uint32_t i = 0; i < 5000; ++i) ASSERT_TRUE(index->append(entry(i)));
    ASSERT_TRUE(index->finish(&error)) << error;
    ChunkEntry e;
    ASSERT_TRUE(index->get(4999, &e));
    EXPECT_EQ(e.save.chunkPos, 499900u);
    EXPECT_TRUE(index->path().empty());
}

TEST_F(ChunkCacheTest, IdentityOfAFile) {
    std::string path = dir_ + "/doc";
    std::string contents(300000, 'a');
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    auto identity = [&](FileIdentity *id) {
        int fd = open(path.c_str(), O_RDONLY);
        std::string error;
        bool ok = file_identity(fd, 9, id, &error);
        close(fd);
        return ok;
    };
    FileIdentity a, b;
    ASSERT_TRUE(identity(&a));
    ASSERT_TRUE(identity(&b));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.size, 300000u);
    EXPECT_EQ(a.filter_stamp, 9u);
    // A byte changed where a sample is read (the last 4 KiB), the times set
    // back: the status-change time and the hash tell.
    f = std::fopen(path.c_str(), "r+b");
    std::fseek(f, -1, SEEK_END);
    std::fputc('b', f);
    std::fclose(f);
    timespec times[2] = {{0, UTIME_OMIT}, {a.modified_ns / 1000000000, a.modified_ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(identity(&b));
    EXPECT_EQ(b.modified_ns, a.modified_ns);
    EXPECT_NE(b.sample_hash, a.sample_hash);
    EXPECT_FALSE(a == b);
    int fd = open(dir_.c_str(), O_RDONLY);
    std::string error;
    EXPECT_FALSE(file_identity(fd, 9, &b, &error)) << "a folder";
    close(fd);
}

}  // namespace
}  // namespace sc
