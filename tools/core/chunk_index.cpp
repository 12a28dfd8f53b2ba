// SPDX-License-Identifier: Apache-2.0
// The chunk index of --chunks as plain lines, what every output writes
// unless it has a syntax of its own:
//
//   # chunks of 'letter.spt': number, position, breaks, save area
//   0 0 1 00000000 ffffffff 00000000 00000000 01000000 ...
//
// The save area is the 36 bytes as they lie in memory, in groups of four.
#include "escape.h"
#include "renderer.h"

namespace sc {

void Renderer::begin_chunk_index(const DocumentInfo &document, Output &out) noexcept {
    out.write("# chunks of '");
    trace_escape(document.name, out);
    out.write("': number, position, breaks, save area\n");
}

void Renderer::chunk_index_entry(const ChunkInfo &chunk, uint32_t breaks, Output &out) noexcept {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&chunk.save);
    out.udec(chunk.number);
    out.put(' ');
    out.udec(chunk.position);
    out.put(' ');
    out.udec(breaks);
    for (size_t i = 0; i < sizeof chunk.save; ++i) {
        if (i % 4 == 0) out.put(' ');
        out.hex2(bytes[i]);
    }
    out.put('\n');
}

}  // namespace sc
