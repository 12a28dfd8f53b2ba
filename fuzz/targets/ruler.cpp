// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the "ruler" target (harness/ruler.cpp).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return spt_fuzz::ruler_target(data, size);
}
