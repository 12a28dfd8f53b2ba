// SPDX-License-Identifier: Apache-2.0
/*
 * c_host.c: a small viewing host in plain C99, built against an installed
 * copy of the filter (once through pkg-config, once through
 * find_package).  It wraps a stdio stream in a VwBlockFile, installs
 * SOCharOut and SOBreakOut, reads the document chunk by chunk and writes
 * its text to standard output, one line per paragraph.
 *
 *   c_host FILE
 *
 * Exit status: 0 when the whole document was read and written, 1 on any
 * failure (with "c_host: FILE: reason" on standard error), 2 on a usage
 * error.  The file is compiled with -std=c99 -pedantic -Werror, which also
 * shows that vs_spt.h is valid C99.
 */
#include <vs_spt.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

/* The host's file object: the seven entries the filter calls through,
 * then what the host keeps. */
typedef struct StdioFile {
    VwBlockFile ops;
    FILE *stream;
} StdioFile;

static VwWord file_close(VwBlockFile *object) {
    StdioFile *file = (StdioFile *)object;
    int status = 0;
    if (file->stream != NULL) {
        status = fclose(file->stream);
        file->stream = NULL;
    }
    return status == 0 ? 0 : -1;
}

static VwWord file_read(VwBlockFile *object, void *destination, VwWord size, VwWord *count) {
    StdioFile *file = (StdioFile *)object;
    size_t got;
    *count = 0;
    if (size < 0) return -1;
    got = fread(destination, 1, (size_t)size, file->stream);
    *count = (VwWord)got;
    /* A short read is fine; no bytes at all because of an error is not. */
    return (got == 0 && ferror(file->stream)) ? -1 : 0;
}

/* Mode 0: the low 32 bits of offset are a position from the start; mode 2:
 * they are a signed offset from the end. */
static VwWord file_seek(VwBlockFile *object, VwWord mode, VwWord offset) {
    StdioFile *file = (StdioFile *)object;
    uint32_t low = (uint32_t)offset;
    long target;
    int whence;
    if (mode == 0) {
#if LONG_MAX < 0xFFFFFFFF
        if (low > (uint32_t)LONG_MAX) return -1;
#endif
        target = (long)low;
        whence = SEEK_SET;
    } else if (mode == 2) {
        target = low > (uint32_t)INT32_MAX ? -(long)(0xFFFFFFFFu - low) - 1 : (long)low;
        whence = SEEK_END;
    } else {
        return -1;
    }
    return fseek(file->stream, target, whence) == 0 ? 0 : -1;
}

static VwWord file_tell(VwBlockFile *object, VwWord *position) {
    StdioFile *file = (StdioFile *)object;
    long here = ftell(file->stream);
    if (here < 0) return -1;
    *position = (VwWord)here;
    return 0;
}

/* This host opens no further files by name. */
static VwWord file_open(VwBlockFile **handle, VwWord kind, void *spec, VwWord flags) {
    (void)kind;
    (void)spec;
    (void)flags;
    *handle = NULL;
    return -1;
}

/* What the output routines reach through User1. */
typedef struct Output {
    FILE *out;
    int atEnd;    /* SOBreakOut(2, 0) has come */
    int lineOpen; /* text written since the last paragraph end */
    int badUser2; /* a call arrived without the host's second word */
} Output;

#define HOST_USER2 ((VwWord)0x5A17)

static VwWord char_out(VwWord character, VwWord user1, VwWord user2) {
    Output *output = (Output *)user1;
    if (user2 != HOST_USER2) output->badUser2 = 1;
    putc((int)(unsigned char)character, output->out);
    output->lineOpen = 1;
    return character;
}

/* Every paragraph end ends the chunk (answer 1), so the host sees the
 * document one paragraph at a time. */
static VwWord break_out(VwWord type, VwWord zero, VwWord user1, VwWord user2) {
    Output *output = (Output *)user1;
    (void)zero;
    if (user2 != HOST_USER2) output->badUser2 = 1;
    if (type == SO_BREAK_EOF) {
        if (output->lineOpen) putc('\n', output->out);
        output->lineOpen = 0;
        output->atEnd = 1;
        return 0;
    }
    putc('\n', output->out);
    output->lineOpen = 0;
    return 1;
}

static int fail(const char *name, const char *reason) {
    fprintf(stderr, "c_host: %s: %s\n", name, reason);
    return 1;
}

/* Reads the document behind file to the end; 0 on success. */
static int read_document(const char *name, StdioFile *file) {
    Output output;
    FileInfoRec info;
    SptProc *proc;
    VwCharFile *chars = NULL;
    VwBlockFile *returned = NULL;
    int status = 0;

    output.out = stdout;
    output.atEnd = 0;
    output.lineOpen = 0;
    output.badUser2 = 0;

    proc = VwAllocProc();
    if (proc == NULL) return fail(name, "out of memory");
    VwLocalUp(&file->ops, &chars, proc);
    if (chars == NULL) {
        VwFreeProc(proc);
        return fail(name, "out of memory");
    }
    VwSetSoRtn(SO_CHAROUT, (VwRoutine)char_out, proc);
    VwSetSoRtn(SO_BREAKOUT, (VwRoutine)break_out, proc);
    VwSetUser((VwWord)&output, HOST_USER2, proc);

    memset(&info, 0, sizeof info);
    VwStreamOpen(0, 0, 0, &info, proc);
    if (info.typeCode != VW_SPRINT_TYPE_CODE || strcmp(info.formatName, "Sprint") != 0)
        status = fail(name, "the filter reported another format");
    VwStreamSection(chars, proc);

    while (status == 0 && !output.atEnd) {
        SptSave before;
        SptSave after;
        VwStreamTell(chars, proc);
        VwGetData(&before, proc);
        VwStreamRead(chars, proc);
        if (output.atEnd) break;
        /* Every chunk that does not end the file takes at least its
         * paragraph end, so the position must have moved on. */
        VwStreamTell(chars, proc);
        VwGetData(&after, proc);
        if (after.chunkPos <= before.chunkPos)
            status = fail(name, "a chunk did not advance through the file");
        /* The header's reading of the handle is the library's. */
        if (VW_CHAR_POSITION(chars) != after.chunkPos)
            status = fail(name, "VW_CHAR_POSITION differs from VwStreamTell");
    }
    if (status == 0 && output.badUser2) status = fail(name, "an output call lost the host's User2");

    VwLocalDown(chars, &returned, proc);
    VwFreeProc(proc);
    if (returned != &file->ops && status == 0)
        status = fail(name, "the filter handed back another file object");
    return status;
}

int main(int argc, char **argv) {
    StdioFile file;
    int status;

    if (argc != 2) {
        fputs("usage: c_host FILE\n", stderr);
        return 2;
    }
    memset(&file, 0, sizeof file);
    file.ops.close = file_close;
    file.ops.read = file_read;
    file.ops.seek = file_seek;
    file.ops.tell = file_tell;
    file.ops.open = file_open;
    file.stream = fopen(argv[1], "rb");
    if (file.stream == NULL) return fail(argv[1], strerror(errno));

    status = read_document(argv[1], &file);
    if (file.ops.close(&file.ops) != 0 && status == 0) status = fail(argv[1], "close failed");
    if (fflush(stdout) != 0 || ferror(stdout)) status = fail("standard output", "write failed");
    return status;
}
