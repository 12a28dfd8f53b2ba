// SPDX-License-Identifier: Apache-2.0
// The entry table through which a host binds to the filter, the
// information queries, and the entry points that do nothing here.
#include <cstring>

#include "vs_spt.h"

namespace {

// The build stamp handed out by VW_GETINFO_BUILD_DATE and _TIME.
constexpr char kBuildDate[] = "Oct 12 1995";
constexpr char kBuildTime[] = "17:03:58";
static_assert(sizeof kBuildDate == 12 && sizeof kBuildTime == 9);

template <class F>
VwRoutine routine(F *f) {
    return reinterpret_cast<VwRoutine>(f);
}

void put_u16(void *info, uint16_t value) { std::memcpy(info, &value, 2); }

}  // namespace

extern "C" {

void VwGetRtns(VwRoutine *table, VwWord count) {
    table[VW_RTN_STREAMOPEN] = routine(&VwStreamOpen);
    table[VW_RTN_STREAMSECTION] = routine(&VwStreamSection);
    table[VW_RTN_STREAMREAD] = routine(&VwStreamRead);
    table[VW_RTN_STREAMTELL] = routine(&VwStreamTell);
    table[VW_RTN_STREAMSEEK] = routine(&VwStreamSeek);
    table[VW_RTN_GETINFO] = routine(&VwGetInfo);
    table[VW_RTN_GETDATA] = routine(&VwGetData);
    table[VW_RTN_SETDATA] = routine(&VwSetData);
    table[VW_RTN_LOCALUP] = routine(&VwLocalUp);
    table[VW_RTN_LOCALDOWN] = routine(&VwLocalDown);
    table[VW_RTN_ALLOCPROC] = routine(&VwAllocProc);
    table[VW_RTN_FREEPROC] = routine(&VwFreeProc);
    table[VW_RTN_SETUSER] = routine(&VwSetUser);
    table[VW_RTN_SETSORTN] = routine(&VwSetSoRtn);
    table[VW_RTN_STREAMCLOSE] = routine(&VwStreamClose);
    table[15] = nullptr;
    table[16] = nullptr;
    table[VW_RTN_STREAMREADRECORD] = routine(&VwStreamReadRecord);
    // Entry 18 is written only into a table that says it has room for it.
    if (uint16_t(count) >= VW_ENTRY_TABLE_SIZE) table[VW_RTN_DOSPECIAL] = routine(&VwDoSpecial);
}

VwWord VwGetInfo(void *info, VwWord code, SptProc *) {
    switch (uint16_t(code)) {
    case VW_GETINFO_SAVE_SIZE: put_u16(info, VW_SAVE_SIZE); break;
    case VW_GETINFO_DATA_SIZE: put_u16(info, VW_DATA_SIZE); break;
    case VW_GETINFO_CODE3: put_u16(info, 0); break;
    case VW_GETINFO_CODE4: put_u16(info, VW_GETINFO_CODE4_ANSWER); break;
    case VW_GETINFO_OVERLAY_ID_SIZE: put_u16(info, VW_OVERLAY_ID_SIZE); break;
    // One record of VwSptOverlayId is in use: code 7 delivers its formatId.
    case VW_GETINFO_FORMAT_COUNT: put_u16(info, 1); break;
    case VW_GETINFO_FORMAT_IDS: put_u16(info, uint16_t(VwSptOverlayId[0].formatId)); break;
    case VW_GETINFO_BUILD_DATE: std::memcpy(info, kBuildDate, sizeof kBuildDate); break;
    case VW_GETINFO_BUILD_TIME: std::memcpy(info, kBuildTime, sizeof kBuildTime); break;
    case VW_GETINFO_CODE10: put_u16(info, 0); break;
    case VW_GETINFO_CODE11: put_u16(info, 0); break;
    case VW_GETINFO_MARKER: {
        const uint32_t marker = VW_INFO_MARKER;
        std::memcpy(info, &marker, sizeof marker);
        break;
    }
    default: return 0;
    }
    return 1;
}

// Entry points this format has no use for: they touch nothing and hand back
// their first argument.
VwWord VwStreamClose(VwWord a, VwWord) { return a; }
VwWord VwStreamReadRecord(VwWord a, VwWord, VwWord) { return a; }
VwWord VwDoSpecial(VwWord a, VwWord, VwWord, VwWord, VwWord, VwWord) { return a; }
VwWord VwGetSectionData(VwWord a, VwWord) { return a; }
VwWord VwSetSectionData(VwWord a, VwWord) { return a; }

}  // extern "C"
