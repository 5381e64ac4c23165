/* A file system that reports a failed write only when a file is closed, as network
 * ones do, preloaded into a PHP child: the call named by QUORVA_FAULT_CALL ("close"
 * or "fclose") closes a file whose path matches one of the shell patterns of
 * QUORVA_FAULT_PATTERN (separated by '|') and then reports EIO. Every other close
 * is left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fault_shim_fd.h"

static int fails(const char *call, int fd) {
    const char *pattern = getenv("QUORVA_FAULT_PATTERN");
    const char *failing_call = getenv("QUORVA_FAULT_CALL");
    if (pattern == NULL || failing_call == NULL || strcmp(call, failing_call) != 0 || fd < 0) {
        return 0;
    }
    char path[PATH_MAX];
    if (!descriptor_path(fd, path, sizeof path)) {
        return 0;
    }
    char alternatives[PATH_MAX];
    snprintf(alternatives, sizeof alternatives, "%s", pattern);
    char *rest = alternatives;
    for (char *one = strsep(&rest, "|"); one != NULL; one = strsep(&rest, "|")) {
        if (fnmatch(one, path, 0) == 0) {
            return 1;
        }
    }
    return 0;
}

int close(int fd) {
    static int (*real_close)(int);
    if (real_close == NULL) {
        real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
    }
    const int failing = fails("close", fd);
    const int result = real_close(fd);
    if (failing && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

int fclose(FILE *stream) {
    static int (*real_fclose)(FILE *);
    if (real_fclose == NULL) {
        real_fclose = (int (*)(FILE *))dlsym(RTLD_NEXT, "fclose");
    }
    const int failing = fails("fclose", fileno(stream));
    const int result = real_fclose(stream);
    if (failing && result == 0) {
        errno = EIO;
        return EOF;
    }
    return result;
}
