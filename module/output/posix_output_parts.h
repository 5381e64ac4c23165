/* The parts of the local output on POSIX systems, shared by its three files: the
 * plan and the entry points (posix_output.cpp), the replacement through a private
 * directory and a rename (posix_replacement.cpp), and the write in place through
 * the name's own checked file (posix_in_place.cpp). Each takes the LocalOutput of
 * local_output.h with the walked path held. */
#ifndef QUORVA_POSIX_OUTPUT_PARTS_H
#define QUORVA_POSIX_OUTPUT_PARTS_H

#include "local_output.h"

#if QUORVA_OUTPUT_POSIX

/* How the name is written. */
enum class OutputPlan { replace, in_place, refuse };

/* Closes *fd if it is open, and marks it closed. */
void posix_close(int *fd);

/* Gives fd exactly the permission bits mode. False when the system refuses and
 * the file does not already have them. */
bool posix_give_mode(int fd, mode_t mode);

/* Writes all of data[0 .. size) to fd. */
bool posix_write_all(int fd, const uint8_t *data, size_t size);

/* Closes the file the data go to and removes what of it has a name: a name beside
 * the name given at the commit, or the private directory and the file in it. The
 * walked path, and the name's own file where it is held, stay. */
void posix_drop_file(LocalOutput *out);

/* Gives back everything; the name's own file, where it is held, is closed as it
 * stands. */
void posix_release(LocalOutput *out);

/* Makes the new file (out->fd) where nobody else reaches it: unnamed, or in a
 * private directory beside the name; false with errno set otherwise, with nothing
 * of it left. */
bool replacement_create(LocalOutput *out);

/* The write-behind thread of local_output_write_behind, over the replacement (out->fd);
 * false when the file is not one or no thread starts. */
bool replacement_write_behind(LocalOutput *out, const uint8_t *data);

/* local_output_produced and local_output_write_rest over the thread. */
void replacement_produced(LocalOutput *out, size_t complete);
bool replacement_write_rest(LocalOutput *out, size_t size);

/* Stops the thread, if there is one, without writing more; nothing is left of it. */
void replacement_stop_behind(LocalOutput *out);

/* Sets up the replacement of what the walk found: replace when it is ready,
 * in_place or refuse when there is none. With in_place the new file may stay
 * (out->fd), to take the data until they are complete. */
OutputPlan replacement_open(LocalOutput *out);

/* Completes the replacement and renames it over the name, or falls back to
 * writing in place where the rename cannot replace the name. Releases everything. */
NewFileResult replacement_commit(LocalOutput *out);

/* Opens the name's own file for writing (out->name_file) and keeps it only when it
 * is the file the walk found, or one it creates where the walk found nothing.
 * Nothing in it is changed yet. */
bool in_place_open_name_file(LocalOutput *out);

/* Sets up a write in place, as posix_in_place.cpp describes; false when the name's
 * file does not open or is not the one checked. */
bool in_place_begin(LocalOutput *out);

/* Completes a file written in place as the data came (out->fd). Releases everything. */
NewFileResult in_place_commit(LocalOutput *out);

/* Copies the complete new file (out->fd) into the name's own file (out->name_file)
 * and completes it. Releases everything. */
NewFileResult in_place_copy_into_name(LocalOutput *out);

/* in_place_copy_into_name after the stdio handle, if any, is flushed. */
NewFileResult in_place_commit_staged(LocalOutput *out);
#endif

#endif /* QUORVA_POSIX_OUTPUT_PARTS_H */
