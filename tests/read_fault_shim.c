/* A failing disk for the tests, preloaded into a PHP child: reads of the file named
 * by QUORVA_FAULT_PATH fail from byte QUORVA_FAULT_OFFSET on, with EIO when
 * QUORVA_FAULT_KIND is "eio" and as an early end of the file when it is "short".
 * Reads before that offset deliver the bytes up to it. Every other file reads as
 * usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*read_function)(int, void *, size_t);

static int is_faulty_file(int fd)
{
    const char *target = getenv("QUORVA_FAULT_PATH");
    if (target == NULL) {
        return 0;
    }
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length < 0) {
        return 0;
    }
    path[length] = '\0';
    return strcmp(path, target) == 0;
}

ssize_t read(int fd, void *buffer, size_t count)
{
    static read_function real_read;
    if (real_read == NULL) {
        real_read = (read_function)dlsym(RTLD_NEXT, "read");
    }
    if (count == 0 || !is_faulty_file(fd)) {
        return real_read(fd, buffer, count);
    }
    const off_t fault = (off_t)strtoll(getenv("QUORVA_FAULT_OFFSET") ? getenv("QUORVA_FAULT_OFFSET") : "0", NULL, 10);
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position >= fault) {
        const char *kind = getenv("QUORVA_FAULT_KIND");
        if (kind != NULL && strcmp(kind, "short") == 0) {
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
