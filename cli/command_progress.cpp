// The command's progress line and interrupts; see command_progress.h.
#include "command_progress.h"

#include <signal.h>
#include <stdio.h>

#include <chrono>

#ifdef _WIN32
#include <io.h>
#define command_isatty(fd) _isatty(fd)
#else
#include <unistd.h>
#define command_isatty(fd) isatty(fd)
#endif

namespace {

// Written by the signal handler and read by normal code, which is what this type is for. 0 means
// no signal yet; a later signal replaces an earlier one.
volatile sig_atomic_t interrupted_by = 0;

// Only stores the number, since printing or allocating is not allowed in a signal handler.
void note_signal(int signal_number) {
    interrupted_by = signal_number;
}

// A steady clock, so that setting the system time cannot disturb the intervals.
double now_seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

const char *stage_name(quorva_stage stage) {
    switch (stage) {
    case QUORVA_STAGE_READING:
        return "reading";
    case QUORVA_STAGE_SORTING:
        return "sorting";
    case QUORVA_STAGE_WALKING:
        return "walking";
    case QUORVA_STAGE_COMPRESSING:
        return "compressing";
    case QUORVA_STAGE_DECODING:
        return "decoding";
    case QUORVA_STAGE_CHECKING:
        return "checking";
    case QUORVA_STAGE_WRITING:
        return "writing";
    }
    return "working";
}

} // namespace

void command_progress_start(CommandProgress *progress, bool show) {
    // Descriptor 2 is standard error, where the line is drawn.
    progress->shown = show && command_isatty(2);
    progress->started = now_seconds();
    progress->last_drawn = 0;
    progress->drawn = false;
}

int command_progress_report(void *opaque, quorva_stage stage, int64_t done, int64_t total) {
    auto *progress = static_cast<CommandProgress *>(opaque);
    // Tested before shown, so that a quiet run can be interrupted too.
    if (interrupted_by != 0) {
        return 1;
    }
    if (!progress->shown) {
        return 0;
    }
    const double now = now_seconds();
    // Work begun at 50.0 draws nothing before 51.0; a line drawn at 51.0 is next replaced at 51.2
    // or later.
    if (now - progress->started < 1.0 || now - progress->last_drawn < 0.2) {
        return 0;
    }
    progress->last_drawn = now;
    progress->drawn = true;
    const int seconds = static_cast<int>(now - progress->started);
    // An unknown or zero total gets the form without a percentage, which also avoids dividing by
    // zero. Capping done at total keeps the figure at 100 or less.
    if (done >= 0 && total > 0) {
        // The carriage return goes back over the old line, and the escape sequence erases what a
        // shorter text would leave behind.
        fprintf(stderr, "\rquorva: %s %3d%% (%ds)\033[K", stage_name(stage),
                static_cast<int>(100 * (done < total ? done : total) / total), seconds);
    } else {
        fprintf(stderr, "\rquorva: %s (%ds)\033[K", stage_name(stage), seconds);
    }
    fflush(stderr);
    return 0;
}

void command_progress_end(CommandProgress *progress) {
    if (progress->drawn) {
        fprintf(stderr, "\r\033[K");
        fflush(stderr);
        progress->drawn = false;
    }
}

void command_catch_interrupts(void) {
    signal(SIGINT, note_signal);
    signal(SIGTERM, note_signal);
}

int command_interrupted(void) {
    return interrupted_by;
}
