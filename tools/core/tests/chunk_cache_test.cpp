// SPDX-License-Identifier: Apache-2.0
// The index and its cache file: points kept sparse and found while the
// index is built and after, the cache file used only for the document it
// was built for and never when damaged or cut, and the folder bounded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
        // The document is a real file (the cache keeps its path and drops
        // the cache file once it is gone).
        document_ = dir_ + "/doc.spt";
        FILE *f = std::fopen(document_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        struct stat st;
        ASSERT_EQ(stat(document_.c_str(), &st), 0);
        id_.device = uint64_t(st.st_dev);
        id_.inode = uint64_t(st.st_ino);
        id_.size = 100000000;
        id_.modified_ns = 111;
        id_.changed_ns = 222;
        id_.sample_hash = 333;
        id_.filter_stamp = 444;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Point i at 1000 * i, in chunk i / 2 (every other one inside it).
    static ReadPoint point(uint32_t i) {
        ReadPoint p;
        p.entry.save.chunkPos = 1000 * i;
        p.chunk = i / 2;
        p.chunk_start = 1000 * (i - i % 2);
        p.ruler_length = i;
        p.pages = i / 3;
        return p;
    }
    std::unique_ptr<ChunkIndex> built(uint32_t count) {
        auto index = ChunkIndex::create(dir_, id_, document_);
        for (uint32_t i = 0; i < count; ++i) index->add(point(i));
        std::string error;
        EXPECT_TRUE(index->finish(count, 0, &error)) << error;
        return index;
    }
    std::string cache_files() {
        std::string names;
        for (const char *n : {"*.chunks", "*.chunks.*"}) {
            std::string command = "cd '" + dir_ + "' && ls " + n + " 2>/dev/null";
            FILE *p = popen(command.c_str(), "r");
            char line[256];
            while (std::fgets(line, sizeof line, p) != nullptr) names += line;
            pclose(p);
        }
        return names;
    }

    std::string dir_, document_;
    FileIdentity id_;
};

TEST_F(ChunkCacheTest, PointsKeptSparseAndFoundWhileBuiltAndAfter) {
    auto index = ChunkIndex::create(dir_, id_, document_);
    ReadPoint p;
    EXPECT_FALSE(index->before(0, &p)) << "nothing indexed yet";
    // A point every 1000 bytes offered; one every kSpacing kept.
    for (uint32_t i = 0; i < 100000; ++i) index->add(point(i));
    const uint32_t every = (ChunkIndex::kSpacing + 999) / 1000;
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(index->points(), (100000 + every - 1) / every);
        const struct {
            uint64_t position, point;
        } cases[] = {{0, 0},
                     {1000 * every - 1, 0},
                     {1000 * every, every},
                     {1000 * every * 7 + 5, every * 7},
                     {uint64_t(1) << 40, (99999 / every) * every}};
        for (const auto &c : cases) {
            ASSERT_TRUE(index->before(c.position, &p));
            EXPECT_EQ(p.position(), 1000 * c.point) << "position " << c.position;
            EXPECT_EQ(p.ruler_length, c.point);
        }
        // The chunk start at or before chunk n: points inside chunks skipped.
        ASSERT_TRUE(index->chunk_start(every * 3 / 2 + 10, &p));
        EXPECT_FALSE(p.inside());
        EXPECT_LE(p.chunk, every * 3 / 2 + 10);
        // The last point before page break k: the last kept with fewer.
        EXPECT_FALSE(index->before_page_break(0, &p)) << "none has fewer than 0";
        for (uint32_t k : {1u, every / 3, every / 3 + 1, every * 5 / 3 + 2, 40000u}) {
            uint32_t want = 0;
            for (uint32_t i = 0; i < 100000; i += every)
                if (i / 3 < k) want = i;
            ASSERT_TRUE(index->before_page_break(k, &p));
            EXPECT_EQ(p.position(), 1000 * want) << "page break " << k;
        }
    };
    check("being built");
    EXPECT_FALSE(index->complete());
    std::string error;
    EXPECT_EQ(index->known_page_breaks(), (99999 / every) * every / 3) << "up to the last point";
    ASSERT_TRUE(index->finish(50000, 33333, &error)) << error;
    EXPECT_TRUE(index->complete());
    EXPECT_EQ(index->chunks(), 50000u);
    EXPECT_EQ(index->known_page_breaks(), 33333u);
    check("complete");
    auto loaded = ChunkIndex::load(dir_, id_, &error);
    ASSERT_NE(loaded, nullptr) << error;
    index = std::move(loaded);
    check("loaded from the cache");
    EXPECT_EQ(index->chunks(), 50000u);
    EXPECT_EQ(index->page_breaks(), 33333u);
    // Well under 1 % of the document it indexes (under 0.35 %).
    struct stat st;
    ASSERT_EQ(stat(index->path().c_str(), &st), 0);
    EXPECT_LT(uint64_t(st.st_size), id_.size / 300);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ChunkCacheTest, TheCacheFileServesOnlyItsDocument) {
    built(50);
    std::string why;
    ASSERT_NE(ChunkIndex::load(dir_, id_, &why), nullptr) << why;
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

TEST_F(ChunkCacheTest, DamagedCutAndUnfinishedFilesAreNotUsed) {
    std::string why;
    {
        auto unfinished = ChunkIndex::create(dir_, id_, document_);
        for (uint32_t i = 0; i < 5000; ++i) unfinished->add(point(i));
        EXPECT_EQ(ChunkIndex::load(dir_, id_, &why), nullptr)
            << "an index being built is no cache file";
    }
    EXPECT_EQ(ChunkIndex::load(dir_, id_, &why), nullptr) << "nor one given up";
    EXPECT_EQ(cache_files(), "") << "no file left";

    const std::string path = built(5000)->path();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A byte changed anywhere after the header, or the file cut anywhere.
    const off_t size = st.st_size;
    for (off_t at : {off_t(96), off_t(96 + 52 * 3 + 7), size - 1}) {
        SCOPED_TRACE(at);
        int fd = open(path.c_str(), O_RDWR);
        unsigned char byte;
        ASSERT_EQ(pread(fd, &byte, 1, at), 1);
        byte ^= 0x10;
        ASSERT_EQ(pwrite(fd, &byte, 1, at), 1);
        EXPECT_EQ(ChunkIndex::load(dir_, id_, &why), nullptr);
        EXPECT_EQ(why, "the cache file is damaged");
        byte ^= 0x10;
        ASSERT_EQ(pwrite(fd, &byte, 1, at), 1);
        close(fd);
        ASSERT_NE(ChunkIndex::load(dir_, id_, &why), nullptr) << why;
    }
    for (off_t cut : {size - 1, off_t(96 + 52), off_t(10)}) {
        ASSERT_EQ(truncate(path.c_str(), cut), 0);
        EXPECT_EQ(ChunkIndex::load(dir_, id_, &why), nullptr);
        EXPECT_EQ(why, "the cache file is damaged");
    }
}

TEST_F(ChunkCacheTest, WithoutACacheFolderTheIndexStillWorks) {
    auto index = ChunkIndex::create("", id_, document_);
    for (uint32_t i = 0; i < 5000; ++i) index->add(point(i));
    std::string error;
    EXPECT_FALSE(index->finish(2500, 0, &error)) << "nowhere to save it";
    EXPECT_TRUE(index->complete());
    ReadPoint p;
    ASSERT_TRUE(index->before(4999000, &p));
    EXPECT_LE(p.position(), 4999000u);
    EXPECT_TRUE(index->path().empty());
}

TEST_F(ChunkCacheTest, TheFolderIsBounded) {
    // Three documents' files; the document of one is then gone.
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        std::string doc = dir_ + "/doc" + std::to_string(i) + ".spt";
        FILE *f = std::fopen(doc.c_str(), "wb");
        std::fclose(f);
        struct stat st;
        ASSERT_EQ(stat(doc.c_str(), &st), 0);
        FileIdentity id = id_;
        id.device = uint64_t(st.st_dev);
        id.inode = uint64_t(st.st_ino);
        auto index = ChunkIndex::create(dir_, id, doc);
        for (uint32_t k = 0; k < 5000; ++k) index->add(point(k));
        std::string error;
        ASSERT_TRUE(index->finish(2500, 0, &error)) << error;
        paths.push_back(index->path());
        // Used one after the other, a second apart.
        timespec times[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, index->path().c_str(), times, 0), 0);
    }
    std::string leftover = paths[0] + ".abcdef";  // an unfinished one, long ago
    FILE *f = std::fopen(leftover.c_str(), "wb");
    std::fclose(f);
    timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, leftover.c_str(), old, 0), 0);
    ASSERT_EQ(unlink((dir_ + "/doc1.spt").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(paths[2].c_str(), &st), 0);
    trim_cache(dir_, uint64_t(st.st_size) * 2 - 1);
    EXPECT_NE(access(paths[0].c_str(), F_OK), 0) << "the oldest goes when over the limit";
    EXPECT_NE(access(paths[1].c_str(), F_OK), 0) << "its document is gone";
    EXPECT_EQ(access(paths[2].c_str(), F_OK), 0);
    EXPECT_NE(access(leftover.c_str(), F_OK), 0);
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
