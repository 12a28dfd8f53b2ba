// SPDX-License-Identifier: Apache-2.0
// An in-memory VwBlockFile for the benchmarks: a read copies up to the size
// asked for from a buffer the file does not own, and does nothing else.
#ifndef VS_SPT_BENCH_MEMORY_FILE_H
#define VS_SPT_BENCH_MEMORY_FILE_H

#include <cstdint>
#include <cstring>

#include "vs_spt.h"

namespace spt_bench {

struct MemoryFile {
    VwBlockFile ops;  // first, so the filter's object is the MemoryFile
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;

    MemoryFile(const uint8_t *bytes, uint64_t length);
    VwBlockFile *object() { return &ops; }
};

namespace detail {

inline MemoryFile *self(VwBlockFile *object) { return reinterpret_cast<MemoryFile *>(object); }

inline VwWord mf_close(VwBlockFile *) { return 0; }

inline VwWord mf_read(VwBlockFile *object, void *destination, VwWord size, VwWord *count) {
    MemoryFile *f = self(object);
    const uint64_t left = f->pos < f->size ? f->size - f->pos : 0;
    const uint64_t asked = uint64_t(uint32_t(size));
    const uint64_t n = asked < left ? asked : left;
    std::memcpy(destination, f->data + f->pos, size_t(n));
    f->pos += n;
    *count = VwWord(n);
    return 0;
}

// Mode 0 takes a 32-bit position, mode 1 and 2 a signed 32-bit offset.
inline VwWord mf_seek(VwBlockFile *object, VwWord mode, VwWord offset) {
    MemoryFile *f = self(object);
    int64_t target;
    switch (mode & 0xFFFF) {
    case 1: target = int64_t(f->pos) + int32_t(offset); break;
    case 2: target = int64_t(f->size) + int32_t(offset); break;
    default: target = int64_t(uint32_t(offset)); break;
    }
    if (target < 0) return -1;
    f->pos = uint64_t(target);
    return 0;
}

inline VwWord mf_tell(VwBlockFile *object, VwWord *position) {
    *position = VwWord(uint32_t(self(object)->pos));
    return 0;
}

inline VwWord mf_open(VwBlockFile **, VwWord, void *, VwWord) { return -1; }

}  // namespace detail

inline MemoryFile::MemoryFile(const uint8_t *bytes, uint64_t length) :
    ops{detail::mf_close, detail::mf_read, nullptr,        detail::mf_seek,
        detail::mf_tell,  nullptr,         detail::mf_open},
    data(bytes), size(length) {}

}  // namespace spt_bench

#endif
