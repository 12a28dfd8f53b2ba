// SPDX-License-Identifier: Apache-2.0
#include "zip_records.h"

namespace sc::zip {

namespace {

void put16(std::string &out, uint64_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void put32(std::string &out, uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string &out, uint64_t v) {
    put32(out, v & 0xFFFFFFFFu);
    put32(out, v >> 32);
}
// A 32-bit field, or kMax32 where the value is in the zip64 field.
uint64_t field32(uint64_t v) { return v >= kMax32 ? kMax32 : v; }

uint16_t version_needed(bool zip64) { return zip64 ? kVersionZip64 : kVersionDeflate; }
uint16_t flags(const Entry &e) { return e.method == kMethodDeflated ? kFlagDeflateSuperFast : 0; }

// The central header's zip64 field: the values that do not fit, in the
// order the format gives them.
std::string central_zip64(const Entry &e) {
    std::string data;
    if (e.uncompressed >= kMax32) put64(data, e.uncompressed);
    if (e.compressed >= kMax32) put64(data, e.compressed);
    if (e.offset >= kMax32) put64(data, e.offset);
    if (data.empty()) return data;
    std::string field;
    put16(field, kZip64ExtraFieldId);
    put16(field, data.size());
    return field + data;
}

}  // namespace

bool local_header(const Entry &e, std::string &out) {
    out.clear();
    if (e.name.size() > kMax16) return false;
    if (!e.local_zip64 && (e.compressed >= kMax32 || e.uncompressed >= kMax32)) return false;
    put32(out, kLocalFileHeaderSignature);
    put16(out, version_needed(e.local_zip64));
    put16(out, flags(e));
    put16(out, e.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, e.crc);
    put32(out, e.local_zip64 ? kMax32 : e.compressed);
    put32(out, e.local_zip64 ? kMax32 : e.uncompressed);
    put16(out, e.name.size());
    put16(out, e.local_zip64 ? kExtraFieldHeaderSize + 16 : 0);
    out += e.name;
    if (e.local_zip64) {
        put16(out, kZip64ExtraFieldId);
        put16(out, 16);
        put64(out, e.uncompressed);
        put64(out, e.compressed);
    }
    return true;
}

void central_directory(const std::vector<Entry> &entries, uint64_t offset, std::string &out) {
    const size_t start = out.size();
    for (const Entry &e : entries) {
        const std::string extra = central_zip64(e);
        const bool zip64 = e.local_zip64 || !extra.empty();
        put32(out, kCentralFileHeaderSignature);
        put16(out, kVersionMadeBy);
        put16(out, version_needed(zip64));
        put16(out, flags(e));
        put16(out, e.method);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, e.crc);
        put32(out, field32(e.compressed));
        put32(out, field32(e.uncompressed));
        put16(out, e.name.size());
        put16(out, extra.size());
        put16(out, 0);  // comment length
        put16(out, 0);  // disk number start
        put16(out, 0);  // internal file attributes
        put32(out, 0);  // external file attributes
        put32(out, field32(e.offset));
        out += e.name;
        out += extra;
    }
    const uint64_t size = out.size() - start;
    const uint64_t count = entries.size();
    const uint64_t end_offset = offset + size;
    if (count >= kMax16 || size >= kMax32 || offset >= kMax32) {
        put32(out, kZip64EndOfCentralDirectorySignature);
        put64(out, kZip64EndOfCentralDirectorySize - 12);  // the record's size after this field
        put16(out, kVersionMadeBy);
        put16(out, kVersionZip64);
        put32(out, 0);      // number of this disk
        put32(out, 0);      // disk where the central directory starts
        put64(out, count);  // entries on this disk
        put64(out, count);  // entries in all
        put64(out, size);
        put64(out, offset);
        put32(out, kZip64EndOfCentralDirectoryLocatorSignature);
        put32(out, 0);  // disk of the zip64 end record
        put64(out, end_offset);
        put32(out, 1);  // disks in all
    }
    put32(out, kEndOfCentralDirectorySignature);
    put16(out, 0);  // number of this disk
    put16(out, 0);  // disk where the central directory starts
    put16(out, count >= kMax16 ? kMax16 : count);
    put16(out, count >= kMax16 ? kMax16 : count);
    put32(out, field32(size));
    put32(out, field32(offset));
    put16(out, 0);  // comment length
}

}  // namespace sc::zip
