// SPDX-License-Identifier: Apache-2.0
// The records of a zip archive, as the ODT and DOCX containers use them:
// the local file header before each entry's data, the central directory
// after the last entry, and its end (with the zip64 end records where a
// count, a size or an offset does not fit the 16- or 32-bit fields).
// Every field is little-endian and written by name below.
//
// The archive's entries are never encrypted, never split over disks, and
// carry no comment, no time but 1980-01-01 00:00 (the earliest a zip
// entry can state, so that the same input gives the same bytes) and no
// extra field but the zip64 one where it is needed:
// - in a local header only when the writer asks for it at the entry's
//   start (Entry::local_zip64: the entry's size may pass 4 GiB), holding
//   both sizes, its 32-bit size fields then 0xFFFFFFFF;
// - in a central header only with the values that do not fit their
//   32-bit fields (uncompressed size, compressed size, header offset, in
//   that order), as the format prescribes.
// The CRC and sizes are known only after the data: the writer writes the
// local header with them zero and writes it again, the same size, once
// the entry is complete (no data descriptor, flag bit 3 stays clear).
//
// These records are written here rather than by a Debian library:
// minizip (libminizip) copies the deflate data it is given byte by byte
// into a buffer of its own, computes a CRC of it that it is given anyway,
// and leaves the zip64 extra field it reserves in a local header zero;
// libzip writes nothing before zip_close, then pulls each entry's data
// through a source callback and writes the whole archive into a
// destination that can roll back (for a file, a temporary one that it
// renames), so the renderer would have to run inside its read callback
// and every archive would go through a temporary file.
#ifndef SPT_HOST_ZIP_RECORDS_H
#define SPT_HOST_ZIP_RECORDS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sc::zip {

inline constexpr uint32_t kLocalFileHeaderSignature = 0x04034b50;
inline constexpr uint32_t kCentralFileHeaderSignature = 0x02014b50;
inline constexpr uint32_t kZip64EndOfCentralDirectorySignature = 0x06064b50;
inline constexpr uint32_t kZip64EndOfCentralDirectoryLocatorSignature = 0x07064b50;
inline constexpr uint32_t kEndOfCentralDirectorySignature = 0x06054b50;

inline constexpr size_t kLocalFileHeaderSize = 30;  // before the name and the extra field
inline constexpr size_t kCentralFileHeaderSize = 46;
inline constexpr size_t kZip64EndOfCentralDirectorySize = 56;
inline constexpr size_t kZip64EndOfCentralDirectoryLocatorSize = 20;
inline constexpr size_t kEndOfCentralDirectorySize = 22;

inline constexpr uint16_t kZip64ExtraFieldId = 0x0001;
inline constexpr size_t kExtraFieldHeaderSize = 4;  // id and data size

// Version needed to extract (and made by), as major * 10 + minor: 2.0 for
// deflate, 4.5 for the zip64 records.  "Made by" has the host system in its
// high byte: 0, MS-DOS (its file attributes, all zero here).
inline constexpr uint16_t kVersionDeflate = 20;
inline constexpr uint16_t kVersionZip64 = 45;
inline constexpr uint16_t kVersionMadeBy = 0;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;
// General purpose flag bits 1 and 2 of a deflated entry: the fastest
// compression ("super fast"), which the level-1 deflate is.
inline constexpr uint16_t kFlagDeflateSuperFast = 0x0006;

// 1980-01-01 00:00:00: DOS time 0; DOS date (year - 1980) << 9 | month << 5 | day.
inline constexpr uint16_t kDosTime = 0;
inline constexpr uint16_t kDosDate = (0u << 9) | (1u << 5) | 1u;

// A 32-bit size or offset field at this value means "in the zip64 field";
// a 16-bit count at kMax16 "in the zip64 end record".
inline constexpr uint64_t kMax32 = 0xFFFFFFFFu;
inline constexpr uint64_t kMax16 = 0xFFFFu;

// Whether an entry whose data may grow to max_size bytes (compressed or
// not) needs the zip64 extra field in its local header.
constexpr bool needs_zip64(uint64_t max_size) noexcept { return max_size >= kMax32; }

struct Entry {
    std::string name;
    uint16_t method = kMethodDeflated;
    bool local_zip64 = false;  // the local header has the zip64 extra field
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;  // of the local header, from the archive's start
};

// The entry's local header, with its CRC and sizes as they stand: its
// size depends only on the name and local_zip64.  False (out empty) when
// the sizes do not fit the header (no zip64 field for them) or the name
// is longer than 65535 bytes.
bool local_header(const Entry &e, std::string &out);

// Appends the central directory (a header per entry) and its end records
// to out; offset: where the directory starts in the archive.
void central_directory(const std::vector<Entry> &entries, uint64_t offset, std::string &out);

}  // namespace sc::zip

#endif
