<?php

/**
 * IDE stub of the quorva extension: binary patches between two files.
 *
 * This file is never loaded by PHP; it describes what the extension provides so
 * that editors and static analysers know the functions and the exception class.
 */

/**
 * Writes a patch file that turns the old file into the new file.
 *
 * Both inputs are read whole into memory. The diff file is then created or
 * replaced; a local one takes its name only once complete, so a failure leaves
 * it as it was.
 *
 * @param string $old_file Path of the file the patch starts from.
 * @param string $new_file Path of the file the patch must rebuild.
 * @param string $diff_file Path of the patch file to write.
 * @throws QuorvaException When a file cannot be read or written, or the patch cannot be made.
 */
function quorva_diff(string $old_file, string $new_file, string $diff_file): void {}

/**
 * Rebuilds the new file from the old file and a patch file written by quorva_diff().
 *
 * The whole new file is rebuilt and checked in memory before anything is written,
 * so a damaged or hostile patch never touches the new file. The new file gets the
 * old file's permission mode. The new file may be the old file (patch in place).
 *
 * @param string $old_file Path of the file the patch was made from.
 * @param string $new_file Path of the file to create or replace.
 * @param string $diff_file Path of the patch file.
 * @throws QuorvaException When the patch file is damaged or does not fit, or a file cannot be read or written.
 */
function quorva_patch(string $old_file, string $new_file, string $diff_file): void {}

/**
 * Thrown by quorva_diff() and quorva_patch() for every failure they detect; the
 * code is always 0 and the message says what failed.
 */
class QuorvaException extends Exception {}
