/* A failing disk for the tests, preloaded into a PHP child: reads of the file named
 * by QUORVA_FAULT_PATH fail from byte QUORVA_FAULT_OFFSET on, with EIO when
 * QUORVA_FAULT_KIND is "eio" and as an early end of the file when it is "short".
 * Reads before that offset deliver the bytes up to it. Every other file reads as
 * usual, and so do stdio handles other than those that fdopen() opens over the
 * faulty file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "fault_shim_fd.h"

typedef ssize_t (*read_function)(int, void *, size_t);

static int is_faulty_file(int fd) {
    const char *target = getenv("QUORVA_FAULT_PATH");
    if (target == NULL) {
        return 0;
    }
    char path[PATH_MAX];
    return descriptor_path(fd, path, sizeof path) && strcmp(path, target) == 0;
}

static off_t fault_offset(void) {
    const char *offset = getenv("QUORVA_FAULT_OFFSET");
    return (off_t)strtoll(offset ? offset : "0", NULL, 10);
}

static int fault_is_short(void) {
    const char *kind = getenv("QUORVA_FAULT_KIND");
    return kind != NULL && strcmp(kind, "short") == 0;
}

ssize_t read(int fd, void *buffer, size_t count) {
    static read_function real_read;
    if (real_read == NULL) {
        real_read = (read_function)dlsym(RTLD_NEXT, "read");
    }
    if (count == 0 || !is_faulty_file(fd)) {
        return real_read(fd, buffer, count);
    }
    const off_t fault = fault_offset();
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position >= fault) {
        if (fault_is_short()) {
            return 0;
        }
        errno = EIO;
        return -1;
    }
    if (position >= 0 && (off_t)count > fault - position) {
        count = (size_t)(fault - position);
    }
    return real_read(fd, buffer, count);
}

/* A stdio handle opened over the faulty file's descriptor reads through read()
 * above: the C library's own stdio would read the descriptor through internal
 * calls that this shim cannot see. */
static ssize_t cookie_read(void *cookie, char *buffer, size_t count) {
    return read(*(int *)cookie, buffer, count);
}

static int cookie_seek(void *cookie, off64_t *offset, int whence) {
    const off_t position = lseek(*(int *)cookie, (off_t)*offset, whence);
    if (position < 0) {
        return -1;
    }
    *offset = position;
    return 0;
}

static int cookie_close(void *cookie) {
    const int fd = *(int *)cookie;
    free(cookie);
    return close(fd);
}

typedef FILE *(*fdopen_function)(int, const char *);

FILE *fdopen(int fd, const char *mode) {
    static fdopen_function real_fdopen;
    if (real_fdopen == NULL) {
        real_fdopen = (fdopen_function)dlsym(RTLD_NEXT, "fdopen");
    }
    if (!is_faulty_file(fd)) {
        return real_fdopen(fd, mode);
    }
    int *cookie = malloc(sizeof *cookie);
    if (cookie == NULL) {
        return NULL;
    }
    *cookie = fd;
    const cookie_io_functions_t functions = {cookie_read, NULL, cookie_seek, cookie_close};
    FILE *stream = fopencookie(cookie, mode, functions);
    if (stream == NULL) {
        free(cookie);
    }
    return stream;
}
