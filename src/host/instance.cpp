// SPDX-License-Identifier: Apache-2.0
// The instance record and the per-document calls around the chunk reader:
// allocation, user words, wrapping the host file, open, section, and the
// four calls with which a host records and revisits chunk starts.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "host/output_table.h"
#include "io/char_stream.h"

extern "C" {

SptProc *VwAllocProc(void) {
    // Not cleared: VwStreamOpen sets every field the readers rely on.
    return static_cast<SptProc *>(std::malloc(sizeof(SptProc)));
}

void VwFreeProc(SptProc *proc) { std::free(proc); }

void VwSetUser(VwWord user1, VwWord user2, SptProc *proc) {
    proc->User1 = user1;
    proc->User2 = user2;
}

void VwLocalUp(VwBlockFile *hostFile, VwCharFile **fileOut, SptProc *proc) {
    // A null handle tells the host the buffer could not be allocated; the
    // table is filled all the same.
    *fileOut = VwBlockToChar(hostFile);
    for (VwRoutine &entry : proc->SoTable) entry = spt::so_dummy();
}

void VwLocalDown(VwCharFile *file, VwBlockFile **hostFileOut, SptProc *) {
    *hostFileOut = VwCharToBlock(file);
}

VwWord VwStreamOpen(VwWord, VwWord, VwWord, FileInfoRec *info, SptProc *proc) {
    info->typeCode = VW_SPRINT_TYPE_CODE;
    info->word2 = 1;
    std::strcpy(info->formatName, VwSptOverlayId[0].formatName);

    // The per-document defaults.  attrStack and tabStops are left alone:
    // the readers fill them before they read them.
    SptData &d = proc->data;
    SptSave &s = d.save;
    s.chunkPos = 0;
    s.rulerPos = -1;
    std::memset(s.attrOn, 0, sizeof s.attrOn);
    s.paraAlign = SO_ALIGN_LEFT;
    s.attrDepth = 0;
    // The one padding byte of the save area, so that a host that keeps save
    // areas never stores a byte the filter did not write.
    reinterpret_cast<uint8_t *>(&s)[offsetof(SptSave, attrStack) + sizeof s.attrStack] = 0;
    s.alignTabIndex = 0;
    s.lineSpacing = VW_SINGLE_SPACING;
    s.firstIndent = 0;
    d.reserved = 0;
    d.leftMargin = 0;
    d.rightMargin = VW_LINE_TWIPS;
    d.tabInterval = VW_DEFAULT_TAB_INTERVAL;
    std::memset(d.tabAlignMask, 0, sizeof d.tabAlignMask);
    return 0;
}

VwWord VwStreamSection(VwCharFile *, SptProc *proc) {
    spt::so_call<SO_SECTIONTYPESET>(proc, 0);
    return 0;
}

VwWord VwStreamTell(VwCharFile *file, SptProc *proc) {
    proc->data.save.chunkPos = spt::char_tell(file);
    return 0;
}

VwWord VwStreamSeek(VwCharFile *file, SptProc *proc) {
    return VwWord(int16_t(spt::char_seek_to(file, proc->data.save.chunkPos)));
}

// The save area is copied as one flat block of 36 bytes; the host's buffer
// comes first, the instance last.
void VwGetData(void *save, SptProc *proc) { std::memcpy(save, &proc->data.save, sizeof(SptSave)); }

void VwSetData(const void *save, SptProc *proc) {
    std::memcpy(&proc->data.save, save, sizeof(SptSave));
}

void *SUAlloc(VwWord size, ...) {
    // The size is a 32-bit word of the original interface.
    return std::calloc(1, std::size_t(uint32_t(size)));
}

}  // extern "C"
