// SPDX-License-Identifier: Apache-2.0
// The least a host can do with the filter's output: every routine adds its
// first argument to a checksum, and the break routine gives the answer the
// benchmark asks for.  Installed for all 13 routine numbers the filter
// calls, so no call is answered by the filter's own SODummy shortcut.
#ifndef VS_SPT_BENCH_SINK_H
#define VS_SPT_BENCH_SINK_H

#include <cstdint>

#include "vs_spt.h"

namespace spt_bench {

struct Sink {
    uint64_t sum = 0;
    VwWord breakAnswer = 1;  // answer to SOBreakOut(1, 0): 1 ends the chunk
    bool atEnd = false;      // SOBreakOut(2, 0) was called
};

// SOCharOut(character, User1, User2): the routine the floor calls too.
VwWord sink_char_out(VwWord character, VwWord user1, VwWord user2);

// Installs the routines and points User1 at the sink (User2 is 0).
void install_sink(SptProc *proc, Sink *sink);

}  // namespace spt_bench

#endif
