<?php

/**
 * IDE stub of the quorva extension: binary patches between two files or two strings.
 *
 * PHP builds the extension's argument descriptions (quorva_arginfo.h) from this
 * file; editors and static analysers read it to know the functions and the
 * exception class.
 *
 * @generate-function-entries
 */

/**
 * Writes a patch file that turns the old file into the new file.
 *
 * Both inputs are read whole into memory. The diff file is then created or
 * replaced; a local one takes its name only once complete, so a failure leaves
 * it as it was. The patch ends in a trailer with the sizes and XXH3-128 hashes of
 * both files, which quorva_patch() checks.
 *
 * Options: those of quorva_diff_string(), "trailer", "threads" and "progress".
 *
 * @param string $old_file Path of the file the patch starts from.
 * @param string $new_file Path of the file the patch must rebuild.
 * @param string $diff_file Path of the patch file to write.
 * @param array $options Named options, above.
 * @phpstan-param array{trailer?: bool, threads?: int|null, progress?: (callable(string, int, int|null): mixed)|null} $options
 * @psalm-param array{trailer?: bool, threads?: int|null, progress?: (callable(string, int, int|null): mixed)|null} $options
 * @throws QuorvaException When a file cannot be read or written, or the patch cannot be made.
 * @throws ValueError For an unknown option, or threads below 1.
 * @throws TypeError For an option of the wrong type.
 */
function quorva_diff(string $old_file, string $new_file, string $diff_file, array $options = []): void {}

/**
 * Rebuilds the new file from the old file and a patch file written by quorva_diff().
 *
 * The whole new file is rebuilt and checked in memory before anything is written,
 * so a damaged or hostile patch, or an old file the patch was not made from, never
 * touches the new file. The new file gets the old file's permission mode. The new
 * file may be the old file (patch in place).
 *
 * @param string $old_file Path of the file the patch was made from.
 * @param string $new_file Path of the file to create or replace.
 * @param string $diff_file Path of the patch file.
 * @param array $options Named options: "threads" (int >= 1, or null for one per
 *     usable core) caps the threads that decode the patch; "require_trailer"
 *     (bool, default false) refuses a
 *     patch without a trailer, which could not be checked against the old file;
 *     "progress" is called as quorva_diff_string()'s, with the stage "patch", the new
 *     bytes rebuilt so far and the new size.
 * @phpstan-param array{threads?: int|null, require_trailer?: bool, progress?: (callable(string, int, int|null): mixed)|null} $options
 * @psalm-param array{threads?: int|null, require_trailer?: bool, progress?: (callable(string, int, int|null): mixed)|null} $options
 * @throws QuorvaException When the patch file is damaged or does not fit the old file, or a file cannot be read or written.
 * @throws ValueError For an unknown option, or threads below 1.
 * @throws TypeError For an option of the wrong type.
 */
function quorva_patch(string $old_file, string $new_file, string $diff_file, array $options = []): void {}

/**
 * Returns the patch that turns $old into $new: the same bytes quorva_diff() writes
 * for files holding them.
 *
 * Options: "trailer" (bool, default true) appends the trailer with both strings'
 * sizes and hashes; false leaves it out, as earlier releases did.
 * "threads" (int >= 1, or null for one per usable core) caps the threads the call
 * uses; the patch does not depend on it. "progress" (a callable, or null) is called
 * on the calling thread at most four times a second with the stage ("diff"), the
 * patch bytes written so far and null; one that throws or exits ends the call,
 * with nothing written, and the exception goes on. Signal handlers that
 * pcntl_signal() installs under pcntl_async_signals(true) run during the call the
 * same way.
 *
 * @param string $old The data the patch starts from.
 * @param string $new The data the patch must rebuild.
 * @param array $options Named options, above.
 * @phpstan-param array{trailer?: bool, threads?: int|null, progress?: (callable(string, int, int|null): mixed)|null} $options
 * @psalm-param array{trailer?: bool, threads?: int|null, progress?: (callable(string, int, int|null): mixed)|null} $options
 * @return string The patch.
 * @throws QuorvaException When the patch cannot be made.
 * @throws ValueError For an unknown option, or threads below 1.
 * @throws TypeError For an option of the wrong type.
 */
function quorva_diff_string(string $old, string $new, array $options = []): string {}

/**
 * Returns the new data rebuilt from $old and a patch made by quorva_diff() or
 * quorva_diff_string(), with the same checks as quorva_patch().
 *
 * @param string $old The data the patch was made from.
 * @param string $patch The patch.
 * @param array $options Named options, those of quorva_patch().
 * @phpstan-param array{threads?: int|null, require_trailer?: bool, progress?: (callable(string, int, int|null): mixed)|null} $options
 * @psalm-param array{threads?: int|null, require_trailer?: bool, progress?: (callable(string, int, int|null): mixed)|null} $options
 * @return string The new data.
 * @throws QuorvaException When the patch is damaged or does not fit $old.
 * @throws ValueError For an unknown option, or threads below 1.
 * @throws TypeError For an option of the wrong type.
 */
function quorva_patch_string(string $old, string $patch, array $options = []): string {}

/**
 * Reads a patch file's header and trailer, without applying or decompressing
 * anything.
 *
 * The result always has "new_size". When the patch has a trailer it also has
 * "old_size", "hash_algorithm" ("xxh128", a name hash() knows) and "old_hash" and
 * "new_hash" as hash() returns them in hexadecimal, so that they can be compared
 * with hash_file() or a manifest before the patch is applied.
 *
 * @param string $diff_file Path of the patch file.
 * @return array What the patch says of itself.
 * @phpstan-return array{new_size: int, old_size?: int, hash_algorithm?: string, old_hash?: string, new_hash?: string}
 * @psalm-return array{new_size: int, old_size?: int, hash_algorithm?: string, old_hash?: string, new_hash?: string}
 * @throws QuorvaException When the file cannot be read, or its header or trailer is damaged.
 */
function quorva_patch_info(string $diff_file): array {}

/**
 * Returns the most request memory, in bytes of memory_limit, that quorva_diff() or
 * quorva_diff_string() takes for inputs of these sizes, whatever their bytes: both
 * inputs (or the returned patch as it grows), the suffix array, the structures for
 * long runs and repeats at their largest, and the compressing threads. A worker can
 * refuse or re-route a job whose estimate does not fit beside what it holds.
 *
 * @param int $old_size Bytes of the old file or data.
 * @param int $new_size Bytes of the new file or data.
 * @param array $options The options the call will be given (its "threads" counts).
 * @phpstan-param array{trailer?: bool, threads?: int|null} $options
 * @psalm-param array{trailer?: bool, threads?: int|null} $options
 * @return int Bytes.
 * @throws ValueError For a negative size, an unknown option, or threads below 1.
 * @throws TypeError For an option of the wrong type.
 */
function quorva_diff_memory(int $old_size, int $new_size, array $options = []): int {}

/**
 * Returns the most request memory, in bytes of memory_limit, that quorva_patch() or
 * quorva_patch_string() needs to rebuild $new_size bytes from $old_size bytes
 * (quorva_patch_info() gives both of a patch with a trailer). Where the limit leaves
 * more room, the call decodes on several threads with it; it never needs to.
 *
 * @param int $old_size Bytes of the old file or data.
 * @param int $new_size Bytes of the new file or data.
 * @return int Bytes.
 * @throws ValueError For a negative size.
 */
function quorva_patch_memory(int $old_size, int $new_size): int {}

/**
 * Thrown by the quorva functions for every failure they detect; the code is always
 * 0 and the message says what failed. The subclasses below tell the cause; a
 * failure of none of them (a compressor that cannot start) is a QuorvaException
 * itself.
 */
class QuorvaException extends Exception {}

/**
 * The patch is damaged: cut short, a byte changed, or not a patch at all. Fetching
 * it again may help; applying it again will not.
 */
class QuorvaDamagedPatchException extends QuorvaException {}

/**
 * The patch is intact but was made from other data than the old file given, or
 * rebuilds other data than it was sealed with (it carries their sizes and hashes).
 */
class QuorvaMismatchException extends QuorvaException {}

/**
 * A file could not be opened, read or written (missing, not permitted, a full disk,
 * a read error); the same call may succeed later.
 */
class QuorvaFileException extends QuorvaException {}
