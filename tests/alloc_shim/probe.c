// SPDX-License-Identifier: Apache-2.0
/*
 * probe.c: shows which of the filter's allocations the preloaded shim
 * fails.  Makes four filter allocations (an instance, a character buffer,
 * two more instances) and one of its own, and prints for each 1 when it
 * got memory and 0 when not.  Built twice: linked with the filter, and
 * (PROBE_DLOPEN) binding it by dlopen from the path given as argument, as
 * sprint-convert does.
 */
#include <stdio.h>
#include <stdlib.h>

#include "vs_spt.h"

#if defined(PROBE_DLOPEN)
#include <dlfcn.h>
#endif

int main(int argc, char **argv) {
    SptProc *(*alloc_proc)(void);
    void (*free_proc)(SptProc *);
    VwCharFile *(*block_to_char)(VwBlockFile *);
    VwBlockFile *(*char_to_block)(VwCharFile *);
#if defined(PROBE_DLOPEN)
    if (argc != 2) {
        fprintf(stderr, "usage: probe LIBRARY\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "probe: %s\n", dlerror());
        return 2;
    }
    *(void **)&alloc_proc = dlsym(lib, "VwAllocProc");
    *(void **)&free_proc = dlsym(lib, "VwFreeProc");
    *(void **)&block_to_char = dlsym(lib, "VwBlockToChar");
    *(void **)&char_to_block = dlsym(lib, "VwCharToBlock");
#else
    (void)argc;
    (void)argv;
    alloc_proc = VwAllocProc;
    free_proc = VwFreeProc;
    block_to_char = VwBlockToChar;
    char_to_block = VwCharToBlock;
#endif
    SptProc *a = alloc_proc();
    VwCharFile *buffer = block_to_char(NULL);
    void *own = malloc(sizeof(SptProc));
    SptProc *b = alloc_proc();
    SptProc *c = alloc_proc();
    printf("%d %d %d %d %d\n", a != NULL, buffer != NULL, own != NULL, b != NULL, c != NULL);
    free_proc(a);
    if (buffer != NULL) char_to_block(buffer);
    free(own);
    free_proc(b);
    free_proc(c);
    return 0;
}
