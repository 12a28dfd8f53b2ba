// SPDX-License-Identifier: Apache-2.0
// The block file layer: exported wrappers of the host file object's
// operations, and opening a further file by name through an open one.
// The filter's own reading never comes through here; these are the host's.
#include <cstring>

#include "vs_spt.h"

namespace {

constexpr std::size_t kRelativeNameMax = sizeof(VwRelativeSpec::name) - 1;

// Every open asks with flags 1; the caller's mode never reaches the host.
bool open_through(VwBlockFile *host, VwWord kind, void *spec, VwBlockFile **opened) {
    *opened = nullptr;
    return host->open(opened, kind, spec, 1) == 0;
}

// The last component of a name: everything after its last backslash, slash
// or colon; the whole name when it has none.
const char *base_name(const char *name) {
    const char *base = name;
    for (const char *p = name; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    return base;
}

}  // namespace

extern "C" {

VwBlockFile *VwBlockOpen(VwBlockFile *hostFile, const char *name, VwWord) {
    if (name[0] == '\0') return VW_BLOCK_OPEN_FAILED;
    VwBlockFile *opened = nullptr;
    if (open_through(hostFile, VW_OPEN_BY_NAME, const_cast<char *>(name), &opened)) return opened;

    // Refused: try once more with the base name, relative to hostFile.  A
    // base name too long for the record is not cut down, since a shortened
    // name could open a different file.
    const char *base = base_name(name);
    const std::size_t length = std::strlen(base);
    if (length > kRelativeNameMax) return VW_BLOCK_OPEN_FAILED;
    VwRelativeSpec spec;
    spec.parent = hostFile;
    std::memcpy(spec.name, base, length + 1);
    if (open_through(hostFile, VW_OPEN_RELATIVE, &spec, &opened)) return opened;
    return VW_BLOCK_OPEN_FAILED;
}

VwWord VwBlockClose(VwBlockFile *blockFile) {
    blockFile->close(blockFile);
    return 0;
}

VwWord VwBlockRead(VwBlockFile *blockFile, void *destination, VwWord size, uint16_t *countOut) {
    VwWord count = 0;
    const VwWord status = blockFile->read(blockFile, destination, VwWord(uint16_t(size)), &count);
    *countOut = uint16_t(count);  // stored whether or not the read succeeded
    return status == 0 ? 0 : -1;
}

// Note the order: offset before mode, while the host's seek takes mode first.
VwWord VwBlockSeek(VwBlockFile *blockFile, VwWord offset, VwWord mode) {
    const VwWord status = blockFile->seek(blockFile, VwWord(uint16_t(mode)),
                                          VwWord(int32_t(offset)));
    return status == 0 ? 0 : -1;
}

VwWord VwBlockTell(VwBlockFile *blockFile) {
    VwWord position = 0;
    if (blockFile->tell(blockFile, &position) != 0) return -1;
    return VwWord(uint32_t(position));
}

VwCharFile *VwCharBlockOpen(VwCharFile *file, const char *name, VwWord mode) {
    VwBlockFile *opened = VwBlockOpen(file->blockFile, name, mode);
    if (opened == VW_BLOCK_OPEN_FAILED) return VW_CHAR_OPEN_FAILED;
    VwCharFile *handle = VwBlockToChar(opened);
    if (handle == nullptr) {
        VwBlockClose(opened);
        return VW_CHAR_OPEN_FAILED;
    }
    return handle;
}

VwWord VwCharBlockClose(VwCharFile *file) {
    VwBlockClose(VwCharToBlock(file));
    return 0;
}

}  // extern "C"
