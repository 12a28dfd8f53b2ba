// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the "host_faults" target (harness/host_faults.cpp).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return spt_fuzz::host_faults_target(data, size);
}
