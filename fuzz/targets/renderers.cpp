// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the "renderers" target (harness/renderers.cpp).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return spt_fuzz::renderers_target(data, size);
}
