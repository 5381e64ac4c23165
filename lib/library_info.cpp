// What a patch says of itself, from its header and its trailer, without applying it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "delta.h"
#include "library_internal.h"

namespace {

// The wording of each kind of damage, so that read_info can serve both a patch in memory and a
// patch file.
struct InfoMessages {
    const char *missing_header;
    const char *bad_header;
    const char *bad_length;
    const char *bad_trailer;
    const char *stream_cut;
};

// Judges the header (header_count bytes of it), then the body behind it: where its
// stream ends, found by the finder fed all of it (body_count bytes), and the tail
// behind that, whose last bytes are at kept, by the rule every reader follows.
quorva_result read_info(const uint8_t *header, size_t header_count, const PatchStreamEnd *finder,
                        int64_t body_count, const uint8_t *kept, size_t kept_count,
                        const InfoMessages &messages, quorva_info *info, quorva_error *error) {
    // Cleared first, so a damaged patch leaves zeros behind, and a patch without a trailer reads
    // as has_trailer 0.
    memset(info, 0, sizeof *info);
    if (header_count < PATCH_HEADER_SIZE) {
        return library_fail(error, QUORVA_ERROR_DAMAGED, "%s", messages.missing_header);
    }
    int64_t new_size = 0;
    const int32_t read = patch_header_read(header, &new_size);
    if (read != PATCH_HEADER_VALID) {
        return library_fail(error, QUORVA_ERROR_DAMAGED, "%s",
                            read == PATCH_HEADER_BAD_MAGIC ? messages.bad_header
                                                           : messages.bad_length);
    }
    const int64_t stream_end = patch_stream_end_at(finder);
    // A negative position means the finder was fed the whole body without meeting the end of the
    // stream.
    if (stream_end < 0) {
        return library_fail(error, QUORVA_ERROR_DAMAGED, "%s", messages.stream_cut);
    }
    // With 1000 bytes behind the header and a stream that ends at 940, the tail is 60 bytes. If
    // 100 bytes are kept, last is 60 and the pointer below skips the 40 that still belong to the
    // stream. If the tail is longer than what is kept, all the kept bytes are passed, together
    // with the tail's full length.
    const int64_t tail_count = body_count - stream_end;
    const int64_t last = tail_count < static_cast<int64_t>(kept_count)
                             ? tail_count
                             : static_cast<int64_t>(kept_count);
    PatchTrailer trailer;
    const int32_t found =
        patch_tail_classify(kept + kept_count - last, tail_count, new_size, &trailer);
    if (found == PATCH_TAIL_DAMAGED) {
        return library_fail(error, QUORVA_ERROR_DAMAGED, "%s", messages.bad_trailer);
    }
    info->new_size = new_size;
    // A tail that is neither damaged nor valid still succeeds: only new_size is filled in, and the
    // old size and hashes stay zero.
    if (found == PATCH_TAIL_VALID) {
        info->has_trailer = 1;
        info->old_size = trailer.old_size;
        memcpy(info->old_hash, trailer.old_hash, sizeof info->old_hash);
        memcpy(info->new_hash, trailer.new_hash, sizeof info->new_hash);
        // The size of the literal counts its terminating zero, so 7 bytes are copied.
        memcpy(info->hash_algorithm, "xxh128", sizeof "xxh128");
    }
    return library_succeed(error);
}

// The bytes a trailer can occupy, kept from the end of what has been read.
constexpr size_t kKept = PATCH_TRAILER_MAX_SIZE;
constexpr size_t kChunk = 64 * 1024;

// Holds more than 64 KiB, so library_info_file puts it on the heap. Memory use stays the same
// however long the patch is.
struct FileRead {
    uint8_t header[PATCH_HEADER_SIZE];
    size_t header_count;
    PatchStreamEnd finder;
    int64_t body_count;           // bytes read behind the header
    uint8_t kept[kKept + kChunk]; // the last bytes read behind the header, oldest first
    // At most kKept between rounds, which leaves room in kept for a full chunk.
    size_t kept_count;
};

// Reads the header, then, when it is whole, the rest of the file to its end, finding
// where the stream ends and keeping its last kKept bytes. False when reading failed.
bool read_file(FILE *file, FileRead *read) {
    read->header_count = fread(read->header, 1, PATCH_HEADER_SIZE, file);
    int64_t unused = 0;
    // The header does not change in the loop, so this condition decides once whether the body is
    // read at all. A short or invalid header skips it, and read_info then reports that header.
    while (read->header_count == PATCH_HEADER_SIZE &&
           patch_header_read(read->header, &unused) == PATCH_HEADER_VALID) {
        const size_t got = fread(read->kept + read->kept_count, 1, kChunk, file);
        if (got == 0) {
            break;
        }
        // The finder has to see the new bytes in order and once each, before the move below shifts
        // them.
        patch_stream_end_feed(&read->finder, read->kept + read->kept_count,
                              static_cast<int64_t>(got));
        read->body_count += static_cast<int64_t>(got);
        read->kept_count += got;
        if (read->kept_count > kKept) {
            // Drops the oldest bytes. If kKept were 100 and 130 bytes were held, the first 30
            // would go and the other 100 move to the front. Source and target can overlap, as they
            // do there, so memcpy would not do.
            memmove(read->kept, read->kept + (read->kept_count - kKept), kKept);
            read->kept_count = kKept;
        }
    }
    // A read of nothing ends the loop both at the end of the file and on an error; only this tells
    // them apart.
    return !ferror(file);
}

} // namespace

extern "C" quorva_result quorva_info_bytes(const uint8_t *patch, size_t patch_size,
                                           quorva_info *info, quorva_error *error) {
    // A null patch of size 0 is let through and comes back as damaged, with its header missing.
    if (!info || (patch_size > 0 && !patch)) {
        return library_fail(error, QUORVA_ERROR_ARGUMENT, "Invalid arguments");
    }
    static const InfoMessages messages = {
        "The diff data is corrupted (missing header information)",
        "The diff data is corrupted (invalid header information)",
        "The diff data is corrupted (invalid length information)",
        "The diff data is corrupted (invalid trailer information)",
        "The diff data is corrupted (missing end of the compressed data)",
    };
    // A patch shorter than a header gives behind and kept as 0, so the subtractions cannot wrap
    // and the finder is fed nothing.
    const size_t header_count = patch_size < PATCH_HEADER_SIZE ? patch_size : PATCH_HEADER_SIZE;
    const size_t behind = patch_size - header_count;
    const size_t kept = behind < kKept ? behind : kKept;
    PatchStreamEnd finder;
    patch_stream_end_start(&finder);
    // The body is fed before the header is judged, but read_info checks the header first, so a bad
    // header is still the fault reported.
    patch_stream_end_feed(&finder, patch + header_count, static_cast<int64_t>(behind));
    return read_info(patch, header_count, &finder, static_cast<int64_t>(behind),
                     patch + patch_size - kept, kept, messages, info, error);
}

quorva_result library_info_file(const char *patch_path, bool dash, quorva_info *info,
                                quorva_error *error) {
    if (!patch_path || !info) {
        return library_fail(error, QUORVA_ERROR_ARGUMENT, "Invalid arguments");
    }
    FILE *file = library_open_read(patch_path, dash);
    if (!file) {
        return library_fail(error, QUORVA_ERROR_IO, "Cannot open diff file \"%s\" in read mode",
                            patch_path);
    }
    // No options reach this function, so the record comes from malloc and not from a caller's
    // allocator.
    auto *read = static_cast<FileRead *>(malloc(sizeof(FileRead)));
    if (!read) {
        library_close_read(file);
        return library_fail(error, QUORVA_ERROR_MEMORY, "Failed to read data from the diff file");
    }
    // malloc leaves the record unset. The counts and the finder must start fresh; header and kept
    // need no clearing, because they are used only as far as their counts say.
    read->header_count = 0;
    patch_stream_end_start(&read->finder);
    read->body_count = 0;
    read->kept_count = 0;
    const bool complete = read_file(file, read);
    library_close_read(file);
    static const InfoMessages messages = {
        "The diff file is corrupted (missing header information)",
        "The diff file is corrupted (invalid header information)",
        "The diff file is corrupted (invalid length information)",
        "The diff file is corrupted (invalid trailer information)",
        "The diff file is corrupted (missing end of the compressed data)",
    };
    // A failed read is reported first: the part that did arrive could otherwise pass for a patch
    // whose stream is cut short.
    const quorva_result result =
        complete ? read_info(read->header, read->header_count, &read->finder, read->body_count,
                             read->kept, read->kept_count, messages, info, error)
                 : library_fail(error, QUORVA_ERROR_IO, "Failed to read data from the diff file");
    free(read);
    return result;
}

extern "C" quorva_result quorva_info_file(const char *patch_path, quorva_info *info,
                                          quorva_error *error) {
    return library_info_file(patch_path, false, info, error);
}
