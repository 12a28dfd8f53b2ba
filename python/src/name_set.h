// SPDX-License-Identifier: Apache-2.0
// The output names a run of vs_spt.dask has given out, kept as 64-bit
// digests in one open-addressed table: 8 to 16 bytes per name, where a
// Python set of the names would hold about a hundred, so that a run over
// millions of inputs keeps its client's memory small.  Two names whose
// digests agree (about one chance in 10^7 for ten million names) count as
// one: the later input is refused, never overwritten.
#ifndef VS_SPT_PYTHON_NAME_SET_H
#define VS_SPT_PYTHON_NAME_SET_H

#include <cstdint>
#include <string_view>
#include <vector>

namespace vs_spt_python {

class NameSet {
public:
    // False when name was added before.
    bool add(std::string_view name) {
        uint64_t digest = hash(name);
        if (digest == 0) digest = 1;  // 0 marks a free slot
        if (2 * (count_ + 1) > slots_.size()) grow();
        if (!insert(digest)) return false;
        ++count_;
        return true;
    }
    size_t size() const { return count_; }

private:
    // FNV-1a, then a final mix so that the low bits (the slot) depend on
    // every byte.
    static uint64_t hash(std::string_view name) {
        uint64_t h = 0xcbf29ce484222325u;
        for (unsigned char c : name) h = (h ^ c) * 0x100000001b3u;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdu;
        h ^= h >> 33;
        return h;
    }
    bool insert(uint64_t digest) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = size_t(digest) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == digest) return false;
            if (slots_[i] == 0) {
                slots_[i] = digest;
                return true;
            }
        }
    }
    void grow() {
        std::vector<uint64_t> old(slots_.empty() ? 1024 : 2 * slots_.size(), 0);
        old.swap(slots_);
        for (uint64_t d : old)
            if (d != 0) insert(d);
    }

    std::vector<uint64_t> slots_;
    size_t count_ = 0;
};

}  // namespace vs_spt_python

#endif
