/* A file system without unnamed temporary files, preloaded into a PHP child: every
 * open that asks for one (O_TMPFILE) fails with EOPNOTSUPP, as such a file system
 * answers. Every other open is left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>

typedef int (*open_at_call)(int, const char *, int, ...);

static int open_at(const char *name, open_at_call *real, int directory, const char *path, int flags,
                   int mode) {
    if (*real == NULL) {
        *real = (open_at_call)dlsym(RTLD_NEXT, name);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return (*real)(directory, path, flags, mode);
}

/* The mode argument is there only with creation. */
#define MODE_OF(flags, mode)                                                                       \
    do {                                                                                           \
        if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) {                          \
            va_list arguments;                                                                     \
            va_start(arguments, flags);                                                            \
            (mode) = va_arg(arguments, int);                                                       \
            va_end(arguments);                                                                     \
        }                                                                                          \
    } while (0)

int openat(int directory, const char *path, int flags, ...) {
    static open_at_call real;
    int mode = 0;
    MODE_OF(flags, mode);
    return open_at("openat", &real, directory, path, flags, mode);
}

int openat64(int directory, const char *path, int flags, ...) {
    static open_at_call real;
    int mode = 0;
    MODE_OF(flags, mode);
    return open_at("openat64", &real, directory, path, flags, mode);
}
