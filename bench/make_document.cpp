// SPDX-License-Identifier: Apache-2.0
// spt-make-document: writes a generated document of typical content (the
// one the benchmarks read) to a file, for timing the command-line host.
//
//   spt-make-document FILE SIZE[K|M|G] [--no-fields]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "document.h"

namespace {

// Hands back the status it was given, so main can print the text and return in one statement.
int usage(std::FILE *to, int status) {
    std::fprintf(to,
                 "usage: spt-make-document FILE SIZE[K|M|G] [--no-fields]\n"
                 "Writes a generated document of exactly SIZE bytes (K, M, G: KiB, MiB, GiB).\n");
    return status;
}

// Takes decimal digits with at most one capital suffix, and leaves *size untouched on failure.
bool parse_size(const char *text, uint64_t *size) {
    char *end = nullptr;
    // strtoull reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text) return false;
    unsigned shift = 0;
    // The shift also scales the limit below: for "4G" it is 30, the limit is 3, and 4 is refused
    // while "3G" passes.
    if (*end == 'K') shift = 10, ++end;
    else if (*end == 'M') shift = 20, ++end;
    else if (*end == 'G') shift = 30, ++end;
    // Anything after the suffix fails, such as "10KB".
    if (*end != '\0') return false;
    // Positions in the format are 32-bit: a document stays below 4 GiB.
    if (value > (0xFFFFFFFFULL >> shift)) return false;
    *size = uint64_t(value) << shift;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return usage(stdout, 0);
    if (argc < 3 || argc > 4) return usage(stderr, 2);
    spt_bench::DocumentShape shape;
    if (argc == 4) {
        if (std::strcmp(argv[3], "--no-fields") != 0) return usage(stderr, 2);
        shape.alignedFields = false;
    }
    uint64_t size = 0;
    if (!parse_size(argv[2], &size)) {
        std::fprintf(stderr, "spt-make-document: %s: not a size below 4 GiB\n", argv[2]);
        return 2;
    }
    // Opening truncates an existing file, so it waits until every argument has passed.
    std::FILE *out = std::fopen(argv[1], "wb");
    if (!out) {
        std::fprintf(stderr, "spt-make-document: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const bool written = spt_bench::write_document(out, size, spt_bench::kDocumentSeed, shape);
    // fclose may overwrite the errno of a failed write.
    const int saved = errno;
    // fclose comes first so that it runs even after a failed write; it flushes buffered bytes, so
    // it can fail on its own.
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "spt-make-document: %s: %s\n", argv[1],
                     std::strerror(written ? errno : saved));
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
