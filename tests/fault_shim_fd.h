/* For the preloaded fault shims: the path that a descriptor names, as the kernel
 * shows it under /proc/self/fd. */
#ifndef QUORVA_FAULT_SHIM_FD_H
#define QUORVA_FAULT_SHIM_FD_H

#include <stdio.h>
#include <unistd.h>

/* Writes fd's path into path (size bytes); 0 when the kernel cannot tell. */
static int descriptor_path(int fd, char *path, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, size - 1);
    if (length < 0) {
        return 0;
    }
    path[length] = '\0';
    return 1;
}

#endif
