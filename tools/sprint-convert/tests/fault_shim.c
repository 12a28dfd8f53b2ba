/* SPDX-License-Identifier: Apache-2.0 */
/*
 * fault_shim.c: the faults of file systems and of the system that a test
 * cannot otherwise provoke at will, for a host preloaded with it:
 *
 *     LD_PRELOAD=build/tools/sprint-convert/tests/fault_shim.so SPT_FAULT_NO_TMPFILE=1 \
 *         build/tools/sprint-convert --output-dir out a.spt
 *
 * Each fault is chosen by a variable of the environment:
 *
 *   SPT_FAULT_NO_TMPFILE=1  open() with O_TMPFILE fails with EOPNOTSUPP, as
 *                           on a file system without anonymous files
 *   SPT_FAULT_THREADS=N     the first N threads start, every later
 *                           pthread_create fails with EAGAIN, as under a
 *                           process limit (RLIMIT_NPROC)
 *   SPT_FAULT_FSYNC=LIST    fsync and fdatasync of regular files fail with
 *                           EIO, as after a failed write-back
 *   SPT_FAULT_CLOSE=LIST    close() of regular files open for writing
 *                           closes them and fails with EIO, as a network
 *                           file system reports a write that failed late
 *   SPT_FAULT_LOG=PATH      a line per fsync, fdatasync and syncfs is
 *                           appended to PATH ("fsync regular", "fsync
 *                           folder", "syncfs")
 *
 * LIST is "all", or the calls that fail counted from 1 over the calls the
 * variable is about, such as "2" or "1,3".
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static atomic_ulong fsync_calls, close_calls, thread_calls;

/* Whether call number n of those that list is about fails. */
static int listed(const char *variable, unsigned long n) {
    const char *list = getenv(variable);
    if (list == NULL || *list == '\0') return 0;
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

static void log_line(const char *line) {
    const char *path = getenv("SPT_FAULT_LOG");
    if (path == NULL) return;
    int (*real_close)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                          0644);
    if (fd < 0) return;
    ssize_t written = write(fd, line, strlen(line)); /* one short line: one write */
    (void)written;
    real_close(fd);
}

static int refuses_tmpfile(int flags) {
    const char *on = getenv("SPT_FAULT_NO_TMPFILE");
    if (on == NULL || *on != '1' || (flags & O_TMPFILE) != O_TMPFILE) return 0;
    errno = EOPNOTSUPP;
    return 1;
}

/* The mode argument of an open that creates a file. */
#define MODE_OF(flags, mode)                                              \
    do {                                                                  \
        if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) { \
            va_list args;                                                 \
            va_start(args, flags);                                        \
            mode = va_arg(args, mode_t);                                  \
            va_end(args);                                                 \
        }                                                                 \
    } while (0)

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);

int open(const char *path, int flags, ...) {
    static open_fn real;
    mode_t mode = 0;
    MODE_OF(flags, mode);
    if (refuses_tmpfile(flags)) return -1;
    if (real == NULL) real = (open_fn)dlsym(RTLD_NEXT, "open");
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    static open_fn real;
    mode_t mode = 0;
    MODE_OF(flags, mode);
    if (refuses_tmpfile(flags)) return -1;
    if (real == NULL) real = (open_fn)dlsym(RTLD_NEXT, "open64");
    return real(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
    static openat_fn real;
    mode_t mode = 0;
    MODE_OF(flags, mode);
    if (refuses_tmpfile(flags)) return -1;
    if (real == NULL) real = (openat_fn)dlsym(RTLD_NEXT, "openat");
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...) {
    static openat_fn real;
    mode_t mode = 0;
    MODE_OF(flags, mode);
    if (refuses_tmpfile(flags)) return -1;
    if (real == NULL) real = (openat_fn)dlsym(RTLD_NEXT, "openat64");
    return real(dir, path, flags, mode);
}

static int is_regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

static int synced(int fd, int (*real)(int)) {
    if (!is_regular(fd)) {
        log_line("fsync folder\n");
        return real(fd);
    }
    log_line("fsync regular\n");
    if (listed("SPT_FAULT_FSYNC", atomic_fetch_add(&fsync_calls, 1) + 1)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int fsync(int fd) {
    static int (*real)(int);
    if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return synced(fd, real);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return synced(fd, real);
}

int syncfs(int fd) {
    static int (*real)(int);
    if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
    log_line("syncfs\n");
    return real(fd);
}

int close(int fd) {
    static int (*real)(int);
    if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int flags = fcntl(fd, F_GETFL);
    int counted = flags >= 0 && (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_RDONLY &&
                  is_regular(fd);
    int result = real(fd);
    if (result == 0 && counted &&
        listed("SPT_FAULT_CLOSE", atomic_fetch_add(&close_calls, 1) + 1)) {
        errno = EIO;
        return -1;
    }
    return result;
}

typedef int (*create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                   void *arg) {
    static create_fn real;
    if (real == NULL) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
    const char *limit = getenv("SPT_FAULT_THREADS");
    if (limit != NULL && *limit != '\0' &&
        atomic_fetch_add(&thread_calls, 1) >= strtoul(limit, NULL, 10))
        return EAGAIN;
    return real(thread, attr, start, arg);
}
