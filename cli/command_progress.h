/* The command's progress line on standard error, and its handling of an interrupt. */
#ifndef QUORVA_COMMAND_PROGRESS_H
#define QUORVA_COMMAND_PROGRESS_H

#include "quorva.h"

/* What the progress callback is given. */
struct CommandProgress {
    bool shown;        // standard error is a terminal and progress was not turned off
    double started;    // seconds on the monotonic clock when the work began
    double last_drawn; // when the line was last drawn; 0: never
    bool drawn;        // the line is on the screen and must be cleared at the end
};

/* Starts timing; the line appears once the work has taken a second, and only when
 * show is set and standard error is a terminal. */
void command_progress_start(CommandProgress *progress, bool show);

/* quorva_progress over a CommandProgress: draws the line at most five times a
 * second, and asks the library to stop once an interrupt or a termination signal
 * has come. */
int command_progress_report(void *opaque, quorva_stage stage, int64_t done, int64_t total);

/* Clears the line, if drawn. */
void command_progress_end(CommandProgress *progress);

/* Catches SIGINT and SIGTERM (a console's Ctrl-C on Windows) so that the work stops
 * at its next report, and the library gives back what it made. */
void command_catch_interrupts(void);

/* The signal that stopped the work, 0 when none. */
int command_interrupted(void);

#endif /* QUORVA_COMMAND_PROGRESS_H */
