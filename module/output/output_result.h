/* How the writing of an output file ended, as the writer reports it to its caller. */
#ifndef QUORVA_OUTPUT_RESULT_H
#define QUORVA_OUTPUT_RESULT_H

typedef enum NewFileResult {
	NEW_FILE_WRITTEN,     /* holds the data, with the mode it was to be given */
	NEW_FILE_NOT_CREATED, /* the open failed; the file is as the failed open left it */
	NEW_FILE_NOT_WRITTEN  /* not all of the data reached it: a file that is replaced is as it
							 was, one written in place holds what reached it */
} NewFileResult;

#endif /* QUORVA_OUTPUT_RESULT_H */
