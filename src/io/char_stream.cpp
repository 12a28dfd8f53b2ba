// SPDX-License-Identifier: Apache-2.0
// The buffered character stream: a 2048-byte read buffer between the
// host's block file and the readers, which take one byte at a time.
//
// Invariant while remaining >= 0: readPtr == buffer + (validBytes -
// remaining), and the next byte of the file is the one at bufferPos +
// validBytes - remaining.  After the end of the data every step lowers
// remaining once more, so VwCharTell counts the steps taken past the end;
// remaining is held at -32767 at the most, so it never wraps to a positive
// count and VwCharTell never moves backwards.
#include <cstdlib>
#include <cstring>

#include "io/char_stream.h"

namespace spt {

namespace {

constexpr int16_t kDeepestOverrun = -32767;

// The host's answers are 32-bit words; the filter takes the low 32 bits.
bool host_tell(VwBlockFile *f, uint32_t *position) {
    VwWord word = 0;
    if (f->tell(f, &word) != 0) return false;
    *position = uint32_t(word);
    return true;
}

// A mode-0 seek passes the 32-bit position zero-extended.
bool host_seek_to(VwBlockFile *f, uint32_t position) {
    return f->seek(f, 0, VwWord(position)) == 0;
}

}  // namespace

int refill(VwCharFile *file) {
    file->bufferPos += file->validBytes;

    VwBlockFile *host = file->blockFile;
    uint32_t at = 0;
    if (!host_tell(host, &at) || at != file->bufferPos)
        host_seek_to(host, file->bufferPos);  // a failed seek shows in the read

    VwWord count = 0;
    const bool ok = host->read(host, file->buffer, VW_CHAR_BUFFER_SIZE, &count) == 0;
    uint32_t got = ok ? uint32_t(count) : 0;
    // A host that claims more than was asked for cannot have written it into
    // the buffer; take no more than the buffer holds.
    if (got > VW_CHAR_BUFFER_SIZE) got = VW_CHAR_BUFFER_SIZE;
    file->validBytes = got;

    if (got == 0) {
        if (file->remaining < kDeepestOverrun) file->remaining = kDeepestOverrun;
        return kEndOfData;
    }
    file->remaining = int16_t(got - 1);
    file->readPtr = file->buffer + 1;
    return file->buffer[0];
}

int char_seek_to(VwCharFile *file, uint32_t target) {
    const uint32_t into = target - file->bufferPos;
    if (into < file->validBytes) {
        // Inside the buffered data: no call on the host file.
        file->remaining = int16_t(file->validBytes - into);
        file->readPtr = file->buffer + into;
        return 0;
    }
    file->validBytes = 0;
    file->remaining = 0;
    const bool ok = host_seek_to(file->blockFile, target);
    file->bufferPos = target;  // also after a failure: the next refill retries
    return ok ? 0 : -1;
}

}  // namespace spt

extern "C" {

VwCharFile *VwBlockToChar(VwBlockFile *hostFile) {
    auto *file = static_cast<VwCharFile *>(std::malloc(sizeof(VwCharFile)));
    if (file == nullptr) return nullptr;
    file->remaining = 0;
    file->validBytes = 0;
    file->bufferPos = 0;
    file->readPtr = file->buffer;  // set before use by a refill or a seek
    file->blockFile = hostFile;
    // A host read may claim more bytes than it wrote: what the buffer then
    // holds beyond them is at least never memory nobody set.
    std::memset(file->buffer, 0, sizeof file->buffer);
    return file;
}

VwBlockFile *VwCharToBlock(VwCharFile *file) {
    VwBlockFile *host = file->blockFile;
    std::free(file);
    return host;
}

VwWord vxfilbuf(VwCharFile *file) { return spt::refill(file); }

VwWord VwCharTell(VwCharFile *file) { return VwWord(spt::char_tell(file)); }

VwWord VwCharSeek(VwCharFile *file, VwWord offset, VwWord mode) {
    const int32_t distance = int32_t(offset);
    uint32_t target;
    switch (int16_t(mode)) {
    case 1: target = spt::char_tell(file) + uint32_t(distance); break;
    case 2: {
        // From the end: the host finds the end, then says where it is.
        VwBlockFile *host = file->blockFile;
        if (host->seek(host, 2, VwWord(distance)) != 0) return -1;
        if (!spt::host_tell(host, &target)) return -1;
        break;
    }
    default: target = uint32_t(distance); break;
    }
    return spt::char_seek_to(file, target);
}

}  // extern "C"
