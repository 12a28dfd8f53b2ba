// SPDX-License-Identifier: Apache-2.0
// The ruler parser as the chunk reader uses it.
#ifndef VS_SPT_RULER_RULER_PARSER_H
#define VS_SPT_RULER_RULER_PARSER_H

#include "vs_spt.h"

namespace spt {

// Parses one ruler record from the current position of file.  With Report
// false no output routine is called at all and the end of the file is
// taken as if the host had not asked to stop: the chunk start uses this to
// rebuild the fields a ruler leaves outside the save area.
template <bool Report>
int parse_ruler(VwCharFile *file, SptProc *proc);

extern template int parse_ruler<true>(VwCharFile *, SptProc *);
extern template int parse_ruler<false>(VwCharFile *, SptProc *);

}  // namespace spt

#endif
