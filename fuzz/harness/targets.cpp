// SPDX-License-Identifier: Apache-2.0
#include "targets.h"

namespace spt_fuzz {

// Without the extern declarations in targets.h, const would make both definitions local to this
// file.
const Target kTargets[] = {
    {"document", &document_target},
    {"random_access", &random_access_target},
    {"host_faults", &host_faults_target},
    {"ruler", &ruler_target},
};
// Follows the table's length: four rows give 4.
const size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

}  // namespace spt_fuzz
