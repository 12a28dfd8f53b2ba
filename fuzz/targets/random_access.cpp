// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the "random_access" target (harness/random_access.cpp).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return spt_fuzz::random_access_target(data, size);
}
