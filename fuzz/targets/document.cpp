// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the "document" target (harness/document.cpp).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return spt_fuzz::document_target(data, size);
}
