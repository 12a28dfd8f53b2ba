// SPDX-License-Identifier: Apache-2.0
// The get-character rule: how every reader takes every byte of a document.
//
// While the buffer holds data a byte costs one decrement, one test, one
// load and one pointer step; only a run-dry buffer calls the refill.  The
// result is 0 to 255, or -1 at the end of the data (or a failed read).
#ifndef VS_SPT_IO_CHAR_STREAM_H
#define VS_SPT_IO_CHAR_STREAM_H

#include <cstring>

#include "vs_spt.h"

namespace spt {

constexpr int kEndOfData = -1;

// The refill behind the rule; vxfilbuf is its exported name.
int refill(VwCharFile *file);

inline int get_char(VwCharFile *file) {
    if (--file->remaining >= 0) return *file->readPtr++;
    return refill(file);
}

inline uint32_t char_tell(const VwCharFile *file) { return VW_CHAR_POSITION(file); }

// Absolute seek; 0 on success, -1 when the host file refuses it.
int char_seek_to(VwCharFile *file, uint32_t target);

// The get-character rule with the stream's two moving fields, remaining
// and readPtr, held in registers.  The handle is exact after store(); a
// reader stores before anything else may look at the handle (an output
// routine may ask VwCharTell) and loads after anything that moves the file
// itself.  The refill works on the handle.
class ByteCursor {
public:
    explicit ByteCursor(VwCharFile *file) : file_(file) { load(); }

    // A whole word, so that a character goes to its routine unconverted.
    VwWord take() {
        if (--remaining_ >= 0) [[likely]]
            return *ptr_++;
        store();
        const int b = refill(file_);
        load();
        return b;
    }
    void store() {
        file_->remaining = remaining_;
        file_->readPtr = ptr_;
    }
    void load() {
        remaining_ = file_->remaining;
        ptr_ = file_->readPtr;
    }

private:
    VwCharFile *file_;
    int16_t remaining_;
    uint8_t *ptr_;
};

// Takes bytes by the get-character rule until it takes one of `a` or `b`,
// or the end of the data, and returns that byte (or -1).  The handle ends
// exactly as if every byte had been taken one at a time; within the
// buffer the bytes are scanned in place rather than stepped through.
inline int skip_to(VwCharFile *file, uint8_t a, uint8_t b) {
    for (;;) {
        if (file->remaining > 0) {
            const uint8_t *p = file->readPtr;
            const uint8_t *end = p + file->remaining;
            const uint8_t *hit = p;
            if (a == b) {
                hit = static_cast<const uint8_t *>(std::memchr(p, a, std::size_t(end - p)));
                if (hit == nullptr) hit = end;
            } else {
                while (hit != end && *hit != a && *hit != b) ++hit;
            }
            if (hit != end) {
                file->remaining = int16_t(end - hit - 1);
                file->readPtr = const_cast<uint8_t *>(hit) + 1;
                return *hit;
            }
            file->readPtr = const_cast<uint8_t *>(end);
            file->remaining = 0;
        }
        const int c = get_char(file);  // refills, or yields the end of the data
        if (c == a || c == b || c == -1) return c;
    }
}

}  // namespace spt

#endif
