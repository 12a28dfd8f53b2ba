// SPDX-License-Identifier: Apache-2.0
// The fuzz targets, as plain functions of the input so that the libFuzzer
// binaries and the regression test of the ordinary suite run the same code.
// Each returns 0, or aborts with a message when a property breaks.
//
// Inputs start with a few bytes that steer the host (described at each
// target); the rest is the document.
#ifndef VS_SPT_FUZZ_TARGETS_H
#define VS_SPT_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>

namespace spt_fuzz {

// A whole document, chunk by chunk, with the host's answer to each
// SOBreakOut taken from the input.
int document_target(const uint8_t *data, size_t size);

// Every chunk read again from its position and save area, in an order
// taken from the input, on the same and on fresh instances: the same
// calls and the same save area afterwards as in the first reading.
int random_access_target(const uint8_t *data, size_t size);

// The host file misbehaving as the input says: short, failed and lying
// reads, failed and wrong seeks and tells.
int host_faults_target(const uint8_t *data, size_t size);

// get_ruler_info on a record alone, and ascii2dec on texts alone.
int ruler_target(const uint8_t *data, size_t size);

// sprint-convert's renderers on any document (harness/renderers.cpp, built
// where sprint-convert's host core is).
int renderers_target(const uint8_t *data, size_t size);

// What a target's name in a file name or on a command line stands for.
struct Target {
    const char *name;
    int (*run)(const uint8_t *data, size_t size);
};
extern const Target kTargets[];
extern const size_t kTargetCount;
extern const Target kRenderersTarget;

}  // namespace spt_fuzz

#endif
