// SPDX-License-Identifier: Apache-2.0
// Documents read at once on many threads, one instance each, give exactly
// the calls of serial reads.  The filter keeps no mutable data outside the
// instance, its buffer and the host's records, so this holds in every
// build; scripts/tsan.sh runs it under ThreadSanitizer, which reports any
// access that two readings share without order.
//
// The host here is the fuzz harness's (fuzz/harness/fuzz_host.h): each
// instance reports to its own recorder through User1, with no lock and no
// data shared between threads, so nothing in the test orders the threads'
// work for them and hides a race from the sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_host.h"

using spt_fuzz::ChunkRecord;
using spt_fuzz::Event;

namespace {

// A generated document of ordinary and odd content: text, paragraph ends,
// attributes, hidden text, aligned fields and rulers of every command.
std::vector<uint8_t> make_document(uint32_t seed, size_t size) {
    static const char *const kRulers[] = {
        "L10,R60,I5\r\n", "T5 10 20\r\n",       "J R\r\n", "Spacing 2cm,T8\r\n", "J C,L3\r\n",
        "T50 40\r\n",     "I2,Spacing 1in\r\n", "T,J\r\n",
    };
    std::vector<uint8_t> out;
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    while (out.size() < size) {
        const uint32_t r = next() % 100;
        if (r < 70) {
            out.push_back(uint8_t('a' + next() % 26));
        } else if (r < 78) {
            out.push_back(' ');
        } else if (r < 84) {
            out.push_back('\r');
            out.push_back('\n');
        } else if (r < 90) {
            static const uint8_t kCodes[] = {0x02, 0x05, 0x15, 0x17, 0x18, 0x11,
                                             0x13, 0x0E, 0x0F, 0x09, 0x1F, 0x0C};
            out.push_back(kCodes[next() % sizeof kCodes]);
        } else if (r < 95) {
            out.push_back(0x06);
            out.push_back(uint8_t('0' + next() % 10));
            out.push_back(0x09);
            out.push_back('.');
        } else if (r < 97) {
            out.push_back(0x0B);
            for (const char *p = kRulers[next() % 8]; *p; ++p) out.push_back(uint8_t(*p));
        } else {
            out.push_back(uint8_t(next()));
        }
    }
    return out;
}

// One whole reading: every chunk's calls, then three chunks read again.
struct Reading {
    std::vector<std::vector<Event>> chunks;
    std::vector<std::vector<Event>> rereads;
};

Reading read(const std::vector<uint8_t> &doc, uint32_t policySeed) {
    spt_fuzz::HostFile file(doc.data(), doc.size());
    spt_fuzz::Recorder out;
    // Mostly chunks of one paragraph, sometimes several.
    for (uint32_t i = 0; i < 7; ++i) out.policy.push_back(uint8_t((policySeed >> i) & 1 ? 4 : 0));
    spt_fuzz::Instance instance(file, out);
    std::vector<ChunkRecord> chunks;
    spt_fuzz::read_document(instance, &chunks, 1000000, 100000000);
    Reading r;
    for (const ChunkRecord &c : chunks) r.chunks.push_back(c.events);
    for (size_t k : {chunks.size() - 1, chunks.size() / 2, size_t(0)})
        r.rereads.push_back(instance.reread(chunks[k]).events);
    return r;
}

TEST(Threads, ConcurrentReadsMakeTheCallsOfSerialReads) {
    constexpr int kDocuments = 12;
    constexpr int kThreads = 8;
    std::vector<std::vector<uint8_t>> docs;
    for (int d = 0; d < kDocuments; ++d)
        docs.push_back(make_document(uint32_t(d + 1), 24000 + 3000 * size_t(d)));

    std::vector<Reading> serial;
    for (int d = 0; d < kDocuments; ++d) serial.push_back(read(docs[d], uint32_t(d)));

    // Every thread reads every document, each starting at another one, so
    // that many readings of the same and of different documents overlap.
    std::atomic<int> ready{0};
    std::vector<std::vector<Reading>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            results[t].resize(kDocuments);
            for (int i = 0; i < kDocuments; ++i) {
                const int d = (i + t) % kDocuments;
                results[t][d] = read(docs[d], uint32_t(d));
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t)
        for (int d = 0; d < kDocuments; ++d) {
            const Reading &got = results[t][d], &want = serial[d];
            ASSERT_EQ(got.chunks.size(), want.chunks.size()) << "thread " << t << " document " << d;
            for (size_t k = 0; k < want.chunks.size(); ++k)
                ASSERT_TRUE(got.chunks[k] == want.chunks[k])
                    << "thread " << t << " document " << d << " chunk " << k;
            ASSERT_TRUE(got.rereads == want.rereads) << "thread " << t << " document " << d;
        }
}

}  // namespace
