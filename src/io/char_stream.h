// The get-character rule: how every reader takes every byte of a document.
//
// While the buffer holds data a byte costs one decrement, one test, one
// load and one pointer step; only a run-dry buffer calls the refill.  The
// result is 0 to 255, or -1 at the end of the data (or a failed read).
#ifndef VS_SPT_IO_CHAR_STREAM_H
#define VS_SPT_IO_CHAR_STREAM_H

#include "vs_spt.h"

namespace spt {

constexpr int kEndOfData = -1;

// The refill behind the rule; vxfilbuf is its exported name.
int refill(VwCharFile *file);

inline int get_char(VwCharFile *file) {
    if (--file->remaining >= 0) return *file->readPtr++;
    return refill(file);
}

inline uint32_t char_tell(const VwCharFile *file) {
    return file->bufferPos + (file->validBytes - uint32_t(int32_t(file->remaining)));
}

// Absolute seek; 0 on success, -1 when the host file refuses it.
int char_seek_to(VwCharFile *file, uint32_t target);

}  // namespace spt

#endif
