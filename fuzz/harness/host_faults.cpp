// SPDX-License-Identifier: Apache-2.0
// Target "host_faults": the host's file object misbehaving.
//
// Input: flags, the fault script, the break policy, then the document.
//   flags & 0x01   counts and positions stored with garbage in the upper
//                  half of the word (64-bit builds)
//   flags & 0x06   both bits: after the honest reading, take 33000 more
//                  bytes at the end of the data: each is the end again, and
//                  the position never moves back (the overrun count must
//                  not wrap); a slow check, so only on a quarter of inputs
//   byte           length of the fault script, then the script: one byte
//                  per read, seek or tell the filter calls, in call order
//                  (see op_read, op_seek and op_tell in fuzz_host.cpp);
//                  past its end the file is honest
//   byte           number of policy bytes (& 0x1F), then the policy
//
// The document is read once from an honest file and once from the
// misbehaving one.  Whatever the file does, no call may break the calling
// contract or leave the handle inconsistent (so no byte is ever taken from
// outside the buffer), and every chunk must end and move on.  When every
// fault was one the filter must absorb (short honest reads, failed tells,
// garbage upper bits), the calls must be exactly those of the honest
// reading.
#include <vector>

#include "fuzz_host.h"
#include "targets.h"

namespace spt_fuzz {

namespace {

constexpr size_t kMaxChunks = 20000;
constexpr size_t kMaxEvents = 400000;
constexpr int kOverrunSteps = 33000;

struct Reading {
    std::vector<Event> events;
    bool complete = false;
};

Reading read_all(HostFile &file, const Input &policy, bool overrun) {
    Recorder out;
    out.policy.assign(policy.data(), policy.data() + policy.size());
    Instance doc(file, out);
    std::vector<ChunkRecord> chunks;
    Reading r;
    r.complete = read_document(doc, &chunks, kMaxChunks, kMaxEvents);
    for (const ChunkRecord &c : chunks)
        r.events.insert(r.events.end(), c.events.begin(), c.events.end());

    if (overrun && r.complete) {
        VwCharFile *f = doc.handle;
        uint32_t before = uint32_t(VwCharTell(f));
        for (int i = 0; i < kOverrunSteps; ++i) {
            const int b = --f->remaining >= 0 ? *f->readPtr++ : int(vxfilbuf(f));
            FUZZ_CHECK(b == -1, "byte %d taken %d steps past the end of the data", b, i + 1);
            const uint32_t at = uint32_t(VwCharTell(f));
            FUZZ_CHECK(at >= before, "VwCharTell moved back from %u to %u, %d steps past the end",
                       unsigned(before), unsigned(at), i + 1);
            before = at;
        }
        check_handle(f);
    }
    return r;
}

}  // namespace

int host_faults_target(const uint8_t *data, size_t size) {
    Input in(data, size);
    const uint8_t flags = in.byte();
    FaultScript faults;
    faults.script = in.take(in.byte());
    faults.garbageUpperBits = (flags & 0x01) != 0;
    const Input policy = in.take(in.byte() & 0x1F);

    HostFile honest(in.data(), in.size());
    const Reading expected = read_all(honest, policy, (flags & 0x06) == 0x06);

    HostFile faulty(in.data(), in.size());
    faulty.faults = &faults;
    const Reading got = read_all(faulty, policy, false);

    if (faults.benign && expected.complete && got.complete)
        expect_same_events(expected.events, got.events,
                           "read through a host file with harmless faults", kWholeDocument, 0);
    return 0;
}

}  // namespace spt_fuzz
