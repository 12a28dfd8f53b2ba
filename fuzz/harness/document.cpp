// SPDX-License-Identifier: Apache-2.0
// Target "document": a whole document read chunk by chunk.
//
// Input: one flags byte, then the host's break policy, then (only with
// flag 0x20) a save area the host made up, then the document.
//   flags & 0x1F   number of policy bytes; each SOBreakOut takes the next
//                  one, cyclically, as its answer (see break_answer); with
//                  none, every break is answered 1
//   flags & 0x20   start from the 36 bytes that follow the policy as the
//                  save area (VwSetData, VwStreamSeek): a host that hands
//                  back bytes the filter never gave it (the chunk position
//                  is taken modulo the document size + 64)
//   flags & 0x40   install no output routine at all: everything answers
//                  through SODummy
//
// Every output call is checked against the calling contract and the
// buffered handle against its invariants (fuzz_host.cpp).  Every chunk
// must end at the end of the file or at a paragraph break answered 1, and
// move the position on; once the end is reached, another VwStreamRead
// gives the chunk start and the end again, and no text.
#include <cstring>

#include "fuzz_host.h"
#include "targets.h"

namespace spt_fuzz {

namespace {

constexpr size_t kMaxChunks = 200000;
constexpr size_t kMaxEvents = 2000000;

// Without output routines nothing can be seen but the position: each call
// must move it on until the end of the file has been passed.
void read_without_routines(HostFile &file, const SptSave *forged) {
    Recorder unused;
    Instance doc(file, unused, false);
    if (forged != nullptr) {
        VwSetData(forged, doc.proc);
        VwStreamSeek(doc.handle, doc.proc);
    }
    uint32_t before = uint32_t(VwCharTell(doc.handle));
    const uint64_t end = file.size;
    for (size_t n = 0; before <= end && n < kMaxChunks; ++n) {
        FUZZ_CHECK(VwStreamRead(doc.handle, doc.proc) == 0, "VwStreamRead failed");
        check_handle(doc.handle);
        const uint32_t after = uint32_t(VwCharTell(doc.handle));
        FUZZ_CHECK(after > before, "a call of VwStreamRead at %u did not move on (at %u)",
                   unsigned(before), unsigned(after));
        before = after;
    }
}

}  // namespace

int document_target(const uint8_t *data, size_t size) {
    Input in(data, size);
    const uint8_t flags = in.byte();
    Input policy = in.take(flags & 0x1F);
    SptSave forged;
    const bool forge = (flags & 0x20) != 0;
    if (forge) {
        Input save = in.take(sizeof forged);
        std::memset(&forged, 0, sizeof forged);
        std::memcpy(&forged, save.data(), save.size());
        // Anywhere in the file or a little past its end, but far from the
        // end of the 32-bit position range, where positions wrap around.
        forged.chunkPos %= uint32_t(in.size() + 64);
    }
    HostFile file(in.data(), in.size());

    if (flags & 0x40) {
        read_without_routines(file, forge ? &forged : nullptr);
        return 0;
    }

    Recorder out;
    out.keep = false;
    out.forgedSave = forge;
    out.policy.assign(policy.data(), policy.data() + policy.size());
    Instance doc(file, out);
    if (forge) {
        VwSetData(&forged, doc.proc);
        VwStreamSeek(doc.handle, doc.proc);
    }
    if (!read_document(doc, nullptr, kMaxChunks, kMaxEvents)) return 0;

    // At the end: the chunk start again, then at once the end of the file.
    out.keep = true;
    ChunkRecord again = doc.read_chunk();
    char text[160];
    for (const Event &e : again.events) {
        FUZZ_CHECK(e.id != SO_CHAROUT && e.id != SO_SPECIALCHAROUT &&
                       !(e.id == SO_BREAKOUT && e.a[0] == SO_BREAK_PARAGRAPH),
                   "reading again at the end gave %s", event_text(e, text, sizeof text));
    }
    FUZZ_CHECK(again.atEnd, "reading again at the end did not end the file");
    return 0;
}

}  // namespace spt_fuzz
