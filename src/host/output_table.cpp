// SPDX-License-Identifier: Apache-2.0
// The output routine table: installing routines and the default routine.
#include "host/output_table.h"

extern "C" {

VwWord SODummy(VwWord first, ...) { return first; }

void VwSetSoRtn(VwWord id, VwRoutine routine, SptProc *proc) {
    if (routine == nullptr) routine = spt::so_dummy();
    const int16_t number = int16_t(id);
    if (number < 1 || number > VW_SO_TABLE_SIZE) return;
    proc->SoTable[spt::so_position(number)] = routine;
}

}  // extern "C"
