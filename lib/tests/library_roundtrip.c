/* A C99 program over libquorva, as a client in C links it: a pair round-trips
 * through memory and through files, with the caller's allocator and without; a
 * damaged patch and a wrong old file are refused; progress can stop a call.
 * usage: library_roundtrip WORK-DIR */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorva.h"

static int failures = 0;

static void check(int condition, const char *what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        failures++;
    }
}

/* An allocator that counts what it has out, so that the test sees every block back. */
typedef struct Counting {
    long blocks;
    long refuse_after; /* refuse every allocation after this many; -1: never */
} Counting;

static void *counting_alloc(void *opaque, size_t size) {
    Counting *counting = (Counting *)opaque;
    if (counting->refuse_after == 0) {
        return NULL;
    }
    if (counting->refuse_after > 0) {
        counting->refuse_after--;
    }
    counting->blocks++;
    return malloc(size);
}

static void counting_release(void *opaque, void *block) {
    ((Counting *)opaque)->blocks--;
    free(block);
}

/* An allocator that keeps each block's size in front of it, so that the test sees
 * the most it had out at once and its largest block. */
typedef struct Measuring {
    size_t live;
    size_t peak;
    size_t largest;
} Measuring;

#define MEASURED_HEADER 16 /* keeps the blocks aligned as malloc aligns them here */

static void *measuring_alloc(void *opaque, size_t size) {
    Measuring *measuring = (Measuring *)opaque;
    unsigned char *block = (unsigned char *)malloc(size + MEASURED_HEADER);
    if (!block) {
        return NULL;
    }
    memcpy(block, &size, sizeof size);
    measuring->live += size;
    if (measuring->live > measuring->peak) {
        measuring->peak = measuring->live;
    }
    if (size > measuring->largest) {
        measuring->largest = size;
    }
    return block + MEASURED_HEADER;
}

static void measuring_release(void *opaque, void *block) {
    size_t size;
    if (!block) {
        return;
    }
    memcpy(&size, (unsigned char *)block - MEASURED_HEADER, sizeof size);
    ((Measuring *)opaque)->live -= size;
    free((unsigned char *)block - MEASURED_HEADER);
}

static int stop_at_once(void *opaque, quorva_stage stage, int64_t done, int64_t total) {
    (void)opaque;
    (void)stage;
    (void)done;
    (void)total;
    return 1;
}

static uint8_t *pair_data(size_t size, unsigned seed) {
    uint8_t *data = (uint8_t *)malloc(size);
    size_t i;
    for (i = 0; i < size; i++) {
        seed = seed * 1103515245u + 12345u;
        data[i] = (uint8_t)(seed >> 16);
    }
    return data;
}

static int write_file(const char *path, const uint8_t *bytes, size_t size) {
    FILE *file = fopen(path, "wb");
    int written = file && fwrite(bytes, 1, size, file) == size;
    if (file && fclose(file) != 0) {
        written = 0;
    }
    return written;
}

static uint8_t *read_file(const char *path, size_t *size) {
    FILE *file = fopen(path, "rb");
    uint8_t *bytes;
    long length;
    if (!file || fseek(file, 0, SEEK_END) != 0 || (length = ftell(file)) < 0) {
        if (file) {
            fclose(file);
        }
        return NULL;
    }
    rewind(file);
    bytes = (uint8_t *)malloc((size_t)length + 1);
    *size = fread(bytes, 1, (size_t)length, file);
    fclose(file);
    return bytes;
}

int main(int argc, char **argv) {
    const size_t old_size = 1 << 20;
    uint8_t *old_data = pair_data(old_size, 1);
    uint8_t *new_data = pair_data(old_size + 5000, 1);
    uint8_t *patch = NULL;
    uint8_t *rebuilt = NULL;
    size_t patch_size = 0;
    size_t rebuilt_size = 0;
    size_t size = 0;
    quorva_options options;
    quorva_allocator allocator;
    quorva_error error;
    quorva_info info;
    Counting counting = {0, -1};
    char old_path[4096], new_path[4096], patch_path[4096], rebuilt_path[4096];
    uint8_t *bytes;

    if (argc != 2) {
        fprintf(stderr, "usage: %s WORK-DIR\n", argv[0]);
        return 2;
    }
    /* The new data: the old with a stretch replaced and some appended. */
    memcpy(new_data, old_data, old_size);
    memset(new_data + 300000, 'x', 4000);

    allocator.opaque = &counting;
    allocator.alloc = counting_alloc;
    allocator.release = counting_release;
    quorva_options_init(&options);
    options.allocator = &allocator;
    options.threads = 2;

    check(quorva_diff_bytes(old_data, old_size, new_data, old_size + 5000, &options, &patch,
                            &patch_size, &error) == QUORVA_OK,
          "diff in memory");
    check(patch_size > 100 && patch_size < 20000, "the patch is small");
    check(quorva_patch_bytes(old_data, old_size, patch, patch_size, &options, &rebuilt,
                             &rebuilt_size, &error) == QUORVA_OK,
          "patch in memory");
    check(rebuilt_size == old_size + 5000 && memcmp(rebuilt, new_data, rebuilt_size) == 0,
          "the new data rebuilt");
    quorva_free(&options, rebuilt);
    check(quorva_info_bytes(patch, patch_size, &info, &error) == QUORVA_OK && info.has_trailer &&
              info.old_size == (int64_t)old_size && info.new_size == (int64_t)(old_size + 5000) &&
              strcmp(info.hash_algorithm, "xxh128") == 0,
          "info in memory");

    /* A damaged patch and a wrong old file, refused with their kinds. */
    patch[patch_size / 2] ^= 0x40;
    check(quorva_patch_bytes(old_data, old_size, patch, patch_size, &options, &rebuilt,
                             &rebuilt_size, &error) == QUORVA_ERROR_DAMAGED &&
              rebuilt == NULL && error.code == QUORVA_ERROR_DAMAGED,
          "a damaged patch is refused");
    patch[patch_size / 2] ^= 0x40;
    old_data[10] ^= 1;
    check(quorva_patch_bytes(old_data, old_size, patch, patch_size, &options, &rebuilt,
                             &rebuilt_size, &error) == QUORVA_ERROR_OLD_DIFFERS &&
              strcmp(error.message, "The old data does not match the diff data") == 0,
          "a wrong old file is refused");
    old_data[10] ^= 1;

    /* The caller's allocator refusing, and the progress callback stopping. */
    counting.refuse_after = 3;
    check(quorva_patch_bytes(old_data, old_size, patch, patch_size, &options, &rebuilt,
                             &rebuilt_size, &error) == QUORVA_OK ||
              error.code == QUORVA_ERROR_MEMORY,
          "a refused block fails as such");
    quorva_free(&options, rebuilt);
    rebuilt = NULL;
    counting.refuse_after = -1;
    options.progress = stop_at_once;
    check(quorva_diff_bytes(old_data, old_size, new_data, old_size + 5000, &options, &rebuilt,
                            &rebuilt_size, &error) == QUORVA_ERROR_STOPPED &&
              rebuilt == NULL,
          "progress stops a diff");
    options.progress = NULL;
    quorva_free(&options, patch);
    check(counting.blocks == 0, "every block is given back");

    /* Files, with the default allocator. */
    sprintf(old_path, "%.4000s/old", argv[1]);
    sprintf(new_path, "%.4000s/new", argv[1]);
    sprintf(patch_path, "%.4000s/patch", argv[1]);
    sprintf(rebuilt_path, "%.4000s/rebuilt", argv[1]);
    check(write_file(old_path, old_data, old_size) &&
              write_file(new_path, new_data, old_size + 5000),
          "the pair is written");
    check(quorva_diff_file(old_path, new_path, patch_path, NULL, &error) == QUORVA_OK,
          "diff of files");
    check(quorva_patch_file(old_path, rebuilt_path, patch_path, NULL, &error) == QUORVA_OK,
          "patch of files");
    bytes = read_file(rebuilt_path, &size);
    check(bytes && size == old_size + 5000 && memcmp(bytes, new_data, size) == 0,
          "the new file rebuilt");
    free(bytes);
    check(quorva_info_file(patch_path, &info, &error) == QUORVA_OK &&
              info.new_size == (int64_t)(old_size + 5000),
          "info of a file");
    check(quorva_patch_file(new_path, rebuilt_path, patch_path, NULL, &error) ==
                  QUORVA_ERROR_OLD_DIFFERS &&
              strstr(error.message, "does not match the diff file") != NULL,
          "a wrong old file is refused");
    check(quorva_info_file(old_path, &info, &error) == QUORVA_ERROR_DAMAGED,
          "a file that is no patch is refused");
    check(strcmp(quorva_result_name(QUORVA_ERROR_DAMAGED), "damaged patch") == 0, "result names");

    /* A large new file that replaces its name is written as it is rebuilt: the call
     * holds the old file, the patch and a window of the new data, never the whole.
     * One thread, so that no decoding worker's memory is counted. */
    {
        const size_t large_size = 32u << 20;
        uint8_t *large = (uint8_t *)malloc(large_size);
        Measuring measuring = {0, 0, 0};
        quorva_allocator measured;
        quorva_options large_options;
        size_t done;
        size_t patch_file_size = 0;
        for (done = 0; done < large_size; done += old_size) {
            memcpy(large + done, old_data, old_size);
            large[done + (done / old_size) * 997 % old_size] ^= 0x5a;
        }
        check(write_file(new_path, large, large_size), "the large new file is written");
        check(quorva_diff_file(old_path, new_path, patch_path, NULL, &error) == QUORVA_OK,
              "diff of the large pair");
        free(read_file(patch_path, &patch_file_size));
        check(write_file(rebuilt_path, (const uint8_t *)"precious", 8), "the name holds data");
        measured.opaque = &measuring;
        measured.alloc = measuring_alloc;
        measured.release = measuring_release;
        quorva_options_init(&large_options);
        large_options.allocator = &measured;
        large_options.threads = 1;
        check(quorva_patch_file(old_path, rebuilt_path, patch_path, &large_options, &error) ==
                  QUORVA_OK,
              "patch of the large pair");
        bytes = read_file(rebuilt_path, &size);
        check(bytes && size == large_size && memcmp(bytes, large, size) == 0,
              "the large new file rebuilt");
        free(bytes);
        check(measuring.live == 0, "every block of the large apply is given back");
#ifndef _WIN32
        /* Windows' writer makes no replacement to write as the data come: there the
         * new data are rebuilt whole first, as the extension does. */
        check(measuring.largest < large_size / 4, "no block near the new file's size");
        check(measuring.peak < old_size + patch_file_size + large_size / 4,
              "at most a window of the new data held at once");
#endif
        printf("large apply: peak %lu bytes, largest block %lu, new file %lu\n",
               (unsigned long)measuring.peak, (unsigned long)measuring.largest,
               (unsigned long)large_size);

        /* Damage found only once the data are all written: the name keeps what it held. */
        check(write_file(rebuilt_path, (const uint8_t *)"precious", 8), "the name holds data");
        bytes = read_file(patch_path, &size);
        bytes[size - 20] ^= 1; /* in the trailer's hash of the new data */
        check(write_file(patch_path, bytes, size), "the damaged patch is written");
        free(bytes);
        check(quorva_patch_file(old_path, rebuilt_path, patch_path, &large_options, &error) ==
                      QUORVA_ERROR_DAMAGED &&
                  measuring.live == 0,
              "a trailer found damaged after the replay fails the call");
        bytes = read_file(rebuilt_path, &size);
        check(bytes && size == 8 && memcmp(bytes, "precious", 8) == 0,
              "the name holds what it held before");
        free(bytes);
        free(large);
    }

    free(old_data);
    free(new_data);
    printf("libquorva %s: %s\n", quorva_version(), failures ? "FAILED" : "round trip passed");
    return failures ? 1 : 0;
}
