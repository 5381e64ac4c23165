/* Compiled as C99: the engine's public header must stay plain C. */
#include "delta.h"

int quorva_header_check(void);
int quorva_header_check(void) {
    DeltaSink sink = {0, 0, 0, 0};
    DeltaSource source = {0, 0};
    ControlTriple triple = {0, 0, 0};
    PatchTrailer trailer = {0, {0}, 0, {0}};
    return (int)sizeof(sink) + (int)sizeof(source) + (int)sizeof(triple) + (int)sizeof(trailer) +
           PATCH_HEADER_SIZE;
}
