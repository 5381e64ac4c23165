// quorva: creates, applies and describes binary patches from the command line, with
// the same bytes and checks as the PHP extension. doc/quorva.1.md is its manual.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "command_progress.h"
#include "library_internal.h"
#include "quorva.h"

namespace {

// Exit statuses, which doc/quorva.1.md lists.
enum ExitStatus {
    // parse also returns this value to say that the command line was accepted and main may go on.
    EXIT_DONE = 0,
    EXIT_OTHER = 1,       // out of memory, interrupted, or a failure inside the library
    EXIT_USAGE = 2,       // the command line is wrong
    EXIT_DAMAGED = 3,     // the patch is not one, or is damaged
    EXIT_OLD_DIFFERS = 4, // the old file is not the one the patch was made from
    EXIT_IO = 5,          // a file could not be opened, read or written
    EXIT_NO_TRAILER = 6,  // --require-trailer, and the patch has none
};

// Goes to standard error with each usage error, and opens the --help text on standard output.
const char kUsage[] =
    "usage: quorva diff [--threads N] [--no-trailer] [--quiet] OLD NEW PATCH\n"
    "       quorva patch [--threads N] [--require-trailer] [--quiet] OLD NEW PATCH\n"
    "       quorva info [--json] PATCH\n"
    "       quorva --help | --version\n";

// Starts with an empty line because main prints it straight after kUsage.
const char kHelp[] =
    "\n"
    "  diff    write to PATCH the patch that turns OLD into NEW\n"
    "  patch   rebuild NEW from OLD and PATCH, after checking both against it\n"
    "  info    print what PATCH says of itself (its sizes and hashes)\n"
    "\n"
    "  --threads N        use at most N threads (default: one per core); the patch\n"
    "                     is the same for every N\n"
    "  --no-trailer       leave out the trailer (sizes and XXH3-128 hashes)\n"
    "  --require-trailer  refuse a patch without a trailer\n"
    "  --json             print the information as JSON\n"
    "  --quiet            no progress line on standard error\n"
    "\n"
    "  A file name of - is standard input (OLD, NEW of diff, PATCH of patch and info)\n"
    "  or standard output (PATCH of diff, NEW of patch). An output file is replaced\n"
    "  only once all of it is written and checked.\n"
    "\n"
    "exit status: 0 done, 1 other failure (memory, interrupted), 2 usage error,\n"
    "  3 damaged patch, 4 wrong old file, 5 input or output failure,\n"
    "  6 patch without trailer refused\n";

// The format must hold exactly one %s, which argument fills; a caller with nothing to quote passes
// "%s" and its whole sentence as the argument. Returning the status lets a caller report and leave
// in one statement.
int usage_error(const char *format, const char *argument) {
    fprintf(stderr, "quorva: ");
    fprintf(stderr, format, argument);
    fprintf(stderr, "\n%s", kUsage);
    return EXIT_USAGE;
}

int exit_status(quorva_result result) {
    // There is no default case, so a compiler that checks switches over enumerations can point out
    // a result added later. The grouped cases, and a value outside the enumeration, end at
    // EXIT_OTHER.
    switch (result) {
    case QUORVA_OK:
        return EXIT_DONE;
    case QUORVA_ERROR_ARGUMENT:
        return EXIT_USAGE;
    case QUORVA_ERROR_DAMAGED:
        return EXIT_DAMAGED;
    case QUORVA_ERROR_OLD_DIFFERS:
        return EXIT_OLD_DIFFERS;
    case QUORVA_ERROR_NO_TRAILER:
        return EXIT_NO_TRAILER;
    case QUORVA_ERROR_IO:
        return EXIT_IO;
    case QUORVA_ERROR_MEMORY:
    case QUORVA_ERROR_STOPPED:
    case QUORVA_ERROR_INTERNAL:
        break;
    }
    return EXIT_OTHER;
}

struct CommandLine {
    // Pointers into argv, not copies, in command line order: OLD, NEW, PATCH for diff and patch,
    // and PATCH alone in the first slot for info.
    const char *files[3];
    int file_count;
    // 0 when --threads was not given, which cannot be mistaken for a request since the option
    // takes 1 to 4096.
    int threads;
    bool no_trailer;
    bool require_trailer;
    bool json;
    bool quiet;
};

// Reads the options and file names after the subcommand; returns EXIT_DONE or
// EXIT_USAGE (having said why).
int parse(int argc, char **argv, const char *command, CommandLine *line) {
    *line = CommandLine{{nullptr, nullptr, nullptr}, 0, 0, false, false, false, false};
    // main has already refused other commands, so exactly one of these three is true. They decide
    // which options are known: --json after diff, for instance, is an unknown option.
    const bool creates = strcmp(command, "diff") == 0;
    const bool applies = strcmp(command, "patch") == 0;
    const bool describes = strcmp(command, "info") == 0;
    bool options_end = false;
    for (int i = 0; i < argc; i++) {
        const char *argument = argv[i];
        // Only the first "--" is dropped; after it, everything is a file name, even a second "--"
        // or a name such as "-old". A lone "-" fails the test of the next branch and so counts as
        // a file name too.
        if (!options_end && strcmp(argument, "--") == 0) {
            options_end = true;
        } else if (!options_end && argument[0] == '-' && argument[1] != '\0') {
            // Comparing nine characters matches both "--threads 8" and "--threads=8"; the
            // character at index 9 then tells them apart, and anything else there, as in
            // "--threadsX", is an unknown option.
            if ((creates || applies) && strncmp(argument, "--threads", 9) == 0) {
                const char *value = nullptr;
                if (argument[9] == '=') {
                    value = argument + 10;
                } else if (argument[9] == '\0' && i + 1 < argc) {
                    // The next argument is taken whatever it looks like, so "--threads --quiet" is
                    // reported as a bad number.
                    value = argv[++i];
                } else if (argument[9] != '\0') {
                    return usage_error("unknown option %s", argument);
                }
                char *end = nullptr;
                // strtol reports an out-of-range number through errno but never clears it, so an
                // older error would otherwise be taken for one of its own.
                errno = 0;
                const long threads = value ? strtol(value, &end, 10) : 0;
                // The null test must come first: when "--threads" is the last argument, value and
                // end are both null. An empty value ("--threads=") and trailing characters ("8x",
                // where end stops at the x) are refused as well.
                if (!value || *value == '\0' || *end != '\0' || errno != 0 || threads < 1 ||
                    threads > 4096) {
                    return usage_error("--threads takes a number of threads from 1 to 4096, not "
                                       "\"%s\"",
                                       value ? value : "");
                }
                line->threads = static_cast<int>(threads);
            } else if (creates && strcmp(argument, "--no-trailer") == 0) {
                line->no_trailer = true;
            } else if (applies && strcmp(argument, "--require-trailer") == 0) {
                line->require_trailer = true;
            } else if (describes && strcmp(argument, "--json") == 0) {
                line->json = true;
            } else if ((creates || applies) && strcmp(argument, "--quiet") == 0) {
                line->quiet = true;
            } else {
                return usage_error("unknown option %s", argument);
            }
        } else {
            // Tested before the name is stored, so file_count never passes the three slots of
            // files.
            if (line->file_count == (describes ? 1 : 3)) {
                return usage_error("too many file names (from %s)", argument);
            }
            line->files[line->file_count++] = argument;
        }
    }
    // Too many names were refused in the loop, so only too few arrive here.
    if (line->file_count != (describes ? 1 : 3)) {
        return usage_error("%s", describes ? "info takes one file name: PATCH"
                                           : "diff and patch take three file names: OLD NEW PATCH");
    }
    // Standard input can be read only once.
    if (!describes) {
        const int input_a = 0;
        // The second input is NEW (index 1) for diff but PATCH (index 2) for patch. So "diff - -
        // P" and "patch - N -" are refused, while "patch - - P" passes because its second "-" is
        // the output.
        const int input_b = creates ? 1 : 2;
        if (strcmp(line->files[input_a], "-") == 0 && strcmp(line->files[input_b], "-") == 0) {
            return usage_error("%s", "only one input can be standard input (-)");
        }
    }
    return EXIT_DONE;
}

// Two lowercase digits per byte in array order, 32 in all, with no line end; a byte of 10 prints
// as "0a".
void print_hash(const uint8_t hash[16]) {
    for (int i = 0; i < 16; i++) {
        printf("%02x", hash[i]);
    }
}

int describe(const CommandLine &line) {
    quorva_info info;
    quorva_error error;
    const quorva_result result = library_info_file(line.files[0], true, &info, &error);
    // Checked before anything is printed, so a failure leaves standard output empty.
    if (result != QUORVA_OK) {
        fprintf(stderr, "quorva: %s\n", error.message);
        return exit_status(result);
    }
    // The keys, and their order, of quorva_patch_info()'s array.
    if (line.json) {
        printf("{\"new_size\":%lld", static_cast<long long>(info.new_size));
        // Without a trailer the JSON has new_size as its only key; a reader tells the two cases
        // apart by the missing keys.
        if (info.has_trailer) {
            printf(",\"old_size\":%lld,\"hash_algorithm\":\"%s\",\"old_hash\":\"",
                   static_cast<long long>(info.old_size), info.hash_algorithm);
            print_hash(info.old_hash);
            printf("\",\"new_hash\":\"");
            print_hash(info.new_hash);
            printf("\"");
        }
        printf("}\n");
    } else {
        printf("new_size: %lld\n", static_cast<long long>(info.new_size));
        if (info.has_trailer) {
            printf("old_size: %lld\nhash_algorithm: %s\nold_hash: ",
                   static_cast<long long>(info.old_size), info.hash_algorithm);
            print_hash(info.old_hash);
            printf("\nnew_hash: ");
            print_hash(info.new_hash);
            printf("\n");
        } else {
            printf("trailer: none (the old file cannot be checked before the patch is applied)\n");
        }
    }
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier. Without this test, cut-off output would end with status 0.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "quorva: Failed to write to the standard output\n");
        return EXIT_IO;
    }
    return EXIT_DONE;
}

int transform(const CommandLine &line, bool creates) {
    // The library's callback gets a pointer to this local, so it must stay in scope until the
    // library call returns.
    CommandProgress progress;
    command_progress_start(&progress, !line.quiet);
    command_catch_interrupts();
    quorva_options options;
    // Must come before the assignments below, which replace some of the values it sets.
    quorva_options_init(&options);
    options.threads = line.threads;
    options.no_trailer = line.no_trailer;
    options.require_trailer = line.require_trailer;
    options.progress = command_progress_report;
    options.progress_opaque = &progress;
    quorva_error error;
    // Both calls take the names in command line order, though diff writes the third file and patch
    // the second.
    const quorva_result result = creates
                                     ? library_diff_files(line.files[0], line.files[1],
                                                          line.files[2], true, &options, &error)
                                     : library_patch_files(line.files[0], line.files[1],
                                                           line.files[2], true, &options, &error);
    // Clears the progress line first, so that a message below starts on an empty line.
    command_progress_end(&progress);
    // Both conditions are needed: a signal that comes after the last progress report leaves the
    // result as it was, and the finished work is reported normally.
    if (result == QUORVA_ERROR_STOPPED && command_interrupted() != 0) {
        fprintf(stderr, "quorva: interrupted; nothing was written\n");
        // The shell's convention for a death by signal: SIGINT, number 2, gives 130.
        return 128 + command_interrupted();
    }
    if (result != QUORVA_OK) {
        fprintf(stderr, "quorva: %s\n", error.message);
    }
    return exit_status(result);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs(kUsage, stderr);
        return EXIT_USAGE;
    }
    const char *command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 ||
        strcmp(command, "help") == 0) {
        printf("%s%s", kUsage, kHelp);
        return EXIT_DONE;
    }
    if (strcmp(command, "--version") == 0) {
        printf("quorva %s (libquorva %s)\n", quorva_version(), quorva_version());
        return EXIT_DONE;
    }
    // transform treats whatever is not diff as patch, so an unknown word has to be stopped here.
    if (strcmp(command, "diff") != 0 && strcmp(command, "patch") != 0 &&
        strcmp(command, "info") != 0) {
        return usage_error("unknown command \"%s\"", command);
    }
    CommandLine line;
    // Skips the program name and the command; argc is at least 2 here, so the count is never
    // negative.
    const int parsed = parse(argc - 2, argv + 2, command, &line);
    if (parsed != EXIT_DONE) {
        return parsed;
    }
    if (strcmp(command, "info") == 0) {
        return describe(line);
    }
    return transform(line, strcmp(command, "diff") == 0);
}
