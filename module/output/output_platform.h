/* The one place that chooses how a local output file is written: by descriptors
 * relative to directories already held on POSIX systems, by handles and a move on
 * Windows. Every platform file includes this header and compiles to nothing for
 * the other platform, so that each build can list every source. Free of PHP. */
#ifndef QUORVA_OUTPUT_PLATFORM_H
#define QUORVA_OUTPUT_PLATFORM_H

#ifdef _WIN32
#define QUORVA_OUTPUT_WINDOWS 1
#define QUORVA_OUTPUT_POSIX 0
#else
#define QUORVA_OUTPUT_WINDOWS 0
#define QUORVA_OUTPUT_POSIX 1
#endif

#endif /* QUORVA_OUTPUT_PLATFORM_H */
