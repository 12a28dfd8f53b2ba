// SPDX-License-Identifier: Apache-2.0
/*
 * alloc_fail_shim.c: makes the filter's own allocations fail, for testing
 * a host that must survive them (sprint-convert reports the file and goes
 * on).  Preload it into the host:
 *
 *     LD_PRELOAD=build/tests/libspt_alloc_fail.so VS_SPT_ALLOC_FAIL=2 \
 *         build/tools/sprint-convert a.spt b.spt
 *
 * VS_SPT_ALLOC_FAIL names the allocations that fail, counted from 1 over
 * the allocations the filter library itself makes (its calls of malloc and
 * calloc, whether the host links libvs_spt.so or opens it with dlopen):
 * "all", or a comma-separated list such as "2" or "1,4".  A host that
 * reads each document with VwAllocProc and then VwLocalUp makes two per
 * document, so with "2" the first document's VwLocalUp gets no buffer and
 * with "3" the second document's VwAllocProc gets no instance.  The host's
 * own allocations never fail.  VS_SPT_ALLOC_LOG=1 writes a line to
 * standard error for every filter allocation
 * ("vs_spt alloc 2: 2080 bytes: failed").
 *
 * How: once the filter library is loaded (at start, or when the host's
 * dlopen returns), its own entries for malloc and calloc in its global
 * offset table are pointed here; nothing else in the process changes.
 * The allocations that succeed come from the process's usual malloc, so
 * the filter's free releases them as always.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static unsigned long allocations; /* filter allocations so far */

/* Whether filter allocation number n fails. */
static int fails(unsigned long n) {
    const char *list = getenv("VS_SPT_ALLOC_FAIL");
    if (list == NULL) return 0;
    if (strcmp(list, "all") == 0) return 1;
    for (const char *p = list; *p != '\0';) {
        char *end;
        unsigned long k = strtoul(p, &end, 10);
        if (end == p) break;
        if (k == n) return 1;
        p = *end == ',' ? end + 1 : end;
    }
    return 0;
}

static int refuse(size_t size) {
    unsigned long n = ++allocations;
    int fail = fails(n);
    const char *log = getenv("VS_SPT_ALLOC_LOG");
    if (log != NULL && log[0] == '1') {
        char line[80];
        int length = snprintf(line, sizeof line, "vs_spt alloc %lu: %zu bytes: %s\n", n, size,
                              fail ? "failed" : "given");
        if (length > 0 && write(2, line, (size_t)length) < 0) return fail;
    }
    return fail;
}

static void *filter_malloc(size_t size) { return refuse(size) ? NULL : malloc(size); }

static void *filter_calloc(size_t count, size_t size) {
    return refuse(count * size) ? NULL : calloc(count, size);
}

#if __SIZEOF_POINTER__ == 8
#define REL_SYM(info) ELF64_R_SYM(info)
#define REL_TYPE(info) ELF64_R_TYPE(info)
#else
#define REL_SYM(info) ELF32_R_SYM(info)
#define REL_TYPE(info) ELF32_R_TYPE(info)
#endif
/* The same numbers on x86-64 and i386: R_*_GLOB_DAT 6, R_*_JUMP_SLOT 7. */
#define GLOB_DAT 6
#define JUMP_SLOT 7

struct tables {
    uintptr_t base;
    const ElfW(Sym) * symbols;
    const char *strings;
};

static void point_here(uintptr_t slot, void *target) {
    long page = sysconf(_SC_PAGESIZE);
    uintptr_t start = slot & ~(uintptr_t)(page - 1);
    /* A fully read-only table after relocation: make its page writable. */
    mprotect((void *)start, (size_t)page * 2, PROT_READ | PROT_WRITE);
    *(void **)slot = target;
}

static void patch_entry(const struct tables *t, uintptr_t offset, uintptr_t info) {
    unsigned type = (unsigned)REL_TYPE(info);
    if (type != GLOB_DAT && type != JUMP_SLOT) return;
    const char *name = t->strings + t->symbols[REL_SYM(info)].st_name;
    if (strcmp(name, "malloc") == 0) point_here(t->base + offset, (void *)filter_malloc);
    if (strcmp(name, "calloc") == 0) point_here(t->base + offset, (void *)filter_calloc);
}

/* Addresses in a loaded object's dynamic section are usually relocated
 * already; some loaders leave them relative to the base. */
static uintptr_t address(uintptr_t base, uintptr_t value) {
    return value < base ? base + value : value;
}

static void patch_relocations(const struct tables *t, uintptr_t table, size_t size, int rela) {
    if (table == 0) return;
#if __SIZEOF_POINTER__ == 8
    typedef Elf64_Rela Rela;
    typedef Elf64_Rel Rel;
#else
    typedef Elf32_Rela Rela;
    typedef Elf32_Rel Rel;
#endif
    if (rela) {
        for (const Rela *r = (const Rela *)table; (uintptr_t)(r + 1) <= table + size; ++r)
            patch_entry(t, r->r_offset, r->r_info);
    } else {
        for (const Rel *r = (const Rel *)table; (uintptr_t)(r + 1) <= table + size; ++r)
            patch_entry(t, r->r_offset, r->r_info);
    }
}

#define MAX_PATCHED 8
static uintptr_t patched[MAX_PATCHED];
static int patched_count;

static int patch_filter(struct dl_phdr_info *info, size_t size, void *unused) {
    (void)size;
    (void)unused;
    if (info->dlpi_name == NULL || strstr(info->dlpi_name, "libvs_spt.so") == NULL) return 0;
    uintptr_t base = (uintptr_t)info->dlpi_addr;
    for (int k = 0; k < patched_count; ++k)
        if (patched[k] == base) return 0;
    if (patched_count < MAX_PATCHED) patched[patched_count++] = base;

    const ElfW(Dyn) *dyn = NULL;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dyn = (const ElfW(Dyn) *)(base + info->dlpi_phdr[i].p_vaddr);
    if (dyn == NULL) return 0;

    struct tables t = {base, NULL, NULL};
    uintptr_t jmprel = 0, rela = 0, rel = 0;
    size_t jmprelsz = 0, relasz = 0, relsz = 0;
    int pltrel = DT_RELA;
    for (; dyn->d_tag != DT_NULL; ++dyn) {
        switch (dyn->d_tag) {
        case DT_SYMTAB: t.symbols = (const ElfW(Sym) *)address(base, dyn->d_un.d_ptr); break;
        case DT_STRTAB: t.strings = (const char *)address(base, dyn->d_un.d_ptr); break;
        case DT_JMPREL: jmprel = address(base, dyn->d_un.d_ptr); break;
        case DT_PLTRELSZ: jmprelsz = dyn->d_un.d_val; break;
        case DT_PLTREL: pltrel = (int)dyn->d_un.d_val; break;
        case DT_RELA: rela = address(base, dyn->d_un.d_ptr); break;
        case DT_RELASZ: relasz = dyn->d_un.d_val; break;
        case DT_REL: rel = address(base, dyn->d_un.d_ptr); break;
        case DT_RELSZ: relsz = dyn->d_un.d_val; break;
        default: break;
        }
    }
    if (t.symbols == NULL || t.strings == NULL) return 0;
    patch_relocations(&t, jmprel, jmprelsz, pltrel == DT_RELA);
    patch_relocations(&t, rela, relasz, 1);
    patch_relocations(&t, rel, relsz, 0);
    return 0;
}

static void patch_loaded_filters(void) { dl_iterate_phdr(patch_filter, NULL); }

__attribute__((constructor)) static void at_load(void) { patch_loaded_filters(); }

/* A host that opens the filter itself: patch it once it is loaded. */
void *dlopen(const char *name, int flags) {
    static void *(*real)(const char *, int);
    if (real == NULL) real = (void *(*)(const char *, int))dlsym(RTLD_NEXT, "dlopen");
    void *handle = real(name, flags);
    if (handle != NULL) patch_loaded_filters();
    return handle;
}
