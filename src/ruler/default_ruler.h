// SPDX-License-Identifier: Apache-2.0
// The default ruler's fields, as the chunk reader rebuilds them.
#ifndef VS_SPT_RULER_DEFAULT_RULER_H
#define VS_SPT_RULER_DEFAULT_RULER_H

#include "vs_spt.h"

namespace spt {

// The default ruler's fields (margins 0 and 9360, stops every 5 columns,
// mask clear), without any report.
void set_default_ruler_fields(SptData &d);

}  // namespace spt

#endif
