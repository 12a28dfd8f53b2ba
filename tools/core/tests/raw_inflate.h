// SPDX-License-Identifier: Apache-2.0
// Raw deflate data (no zlib or gzip frame, as a zip entry holds it)
// inflated by zlib, the reader the zip container's tests check its deflate
// data with: the bytes, of which there may be a few more than expected, or
// nothing where the data does not inflate to a stream's end.  dictionary:
// the entry's bytes before the data (its last 32 KiB are the window).
#ifndef SPT_HOST_TESTS_RAW_INFLATE_H
#define SPT_HOST_TESTS_RAW_INFLATE_H

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace sc {

inline std::optional<std::string> raw_inflate(std::string_view deflated, size_t expected,
                                              std::string_view dictionary = {}) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    const size_t window = size_t(1) << MAX_WBITS;
    if (dictionary.size() > window) dictionary.remove_prefix(dictionary.size() - window);
    if (!dictionary.empty())
        inflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dictionary.data()),
                             uInt(dictionary.size()));
    std::string out(expected + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.data()));
    z.avail_in = uInt(deflated.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int result = inflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace sc

#endif
