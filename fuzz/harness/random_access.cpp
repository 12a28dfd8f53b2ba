// SPDX-License-Identifier: Apache-2.0
// Target "random_access": any chunk can be read again on its own, in any
// order, from nothing but its position and its 36-byte save area.
//
// Input: the break policy, the order of the re-reads, then the document.
//   byte            number of policy bytes (& 0x1F), then that many bytes:
//                   the answers of the first reading (see break_answer)
//   byte            number of re-reads, then one byte per re-read: chunk
//                   (byte & 0x7F) modulo the chunk count, read again on
//                   the first instance, or (byte & 0x80) on a fresh one;
//                   with none, every chunk last to first on the first
//                   instance, then the first, middle and last on fresh ones
//
// The first reading records each chunk's position, save area, calls and
// the host's answers to its breaks.  A re-read gets the same answers back,
// in order, and must make exactly the same calls and leave exactly the
// save area the next chunk started from (or the one after the last chunk).
#include <utility>
#include <vector>

#include "fuzz_host.h"
#include "targets.h"

namespace spt_fuzz {

namespace {

constexpr size_t kMaxChunks = 20000;
constexpr size_t kMaxEvents = 400000;
constexpr size_t kMaxRereadEvents = 4000000;

struct Reading {
    std::vector<ChunkRecord> chunks;
    SptSave after;  // the save area after the last chunk
};

const SptSave &save_after(const Reading &r, size_t k) {
    return k + 1 < r.chunks.size() ? r.chunks[k + 1].save : r.after;
}

void check_reread(Instance &doc, const Reading &first, size_t k, const char *where) {
    const ChunkRecord &chunk = first.chunks[k];
    ChunkRecord again = doc.reread(chunk);
    expect_same_events(chunk.events, again.events, where, k, chunk.save.chunkPos);
    FUZZ_CHECK(!doc.out.replayOverrun && doc.out.replayIndex == chunk.answers.size(),
               "chunk %zu at %u %s: %zu breaks, the first reading had %zu", k,
               unsigned(chunk.save.chunkPos), where,
               doc.out.replayIndex + (doc.out.replayOverrun ? 1 : 0), chunk.answers.size());
    FUZZ_CHECK(VwStreamTell(doc.handle, doc.proc) == 0, "VwStreamTell failed");
    SptSave save;
    VwGetData(&save, doc.proc);
    const SptSave &expected = save_after(first, k);
    FUZZ_CHECK(same_save(save, expected),
               "chunk %zu at %u %s: the save area after it differs from the first "
               "reading's (position %u, was %u; ruler %d, was %d; depth %d, was %d; "
               "field count %d, was %d)",
               k, unsigned(chunk.save.chunkPos), where, unsigned(save.chunkPos),
               unsigned(expected.chunkPos), int(save.rulerPos), int(expected.rulerPos),
               int(save.attrDepth), int(expected.attrDepth), int(save.alignTabIndex),
               int(expected.alignTabIndex));
}

}  // namespace

int random_access_target(const uint8_t *data, size_t size) {
    Input in(data, size);
    Input policy = in.take(in.byte() & 0x1F);
    Input order = in.take(in.byte());
    HostFile file(in.data(), in.size());

    Recorder out;
    out.policy.assign(policy.data(), policy.data() + policy.size());
    Instance doc(file, out);
    Reading first;
    read_document(doc, &first.chunks, kMaxChunks, kMaxEvents);
    FUZZ_CHECK(VwStreamTell(doc.handle, doc.proc) == 0, "VwStreamTell failed");
    VwGetData(&first.after, doc.proc);
    const size_t n = first.chunks.size();

    // (chunk, on a fresh instance)
    std::vector<std::pair<size_t, bool>> plan;
    for (size_t i = 0; i < order.size(); ++i) {
        const uint8_t step = order.data()[i];
        // Up to 128 chunks each byte names one; beyond, the 128 values
        // spread over the whole document.
        const size_t pick = step & 0x7F;
        plan.emplace_back(n <= 128 ? pick % n : pick * n / 128, (step & 0x80) != 0);
    }
    if (plan.empty()) {
        for (size_t k = n; k-- > 0;) plan.emplace_back(k, false);
        plan.emplace_back(0, true);
        plan.emplace_back(n / 2, true);
        plan.emplace_back(n - 1, true);
    }

    size_t budget = 0;
    for (const auto &[k, fresh] : plan) {
        // Re-reads are bounded like the first reading.
        if (budget > kMaxRereadEvents) break;
        budget += first.chunks[k].events.size();
        if (fresh) {
            Recorder other;
            Instance again(file, other);
            check_reread(again, first, k, "read again on a fresh instance");
        } else {
            check_reread(doc, first, k, "read again");
        }
    }
    return 0;
}

}  // namespace spt_fuzz
