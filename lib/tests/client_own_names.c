/* A client whose own functions bear the names of the library's internal ones, linked
 * with the static library: it builds, and both its functions and the library's work.
 * Built as C and as C++ (where it also has the trailer hash's C++ name and type).
 * usage: client_own_names */
#include <stdint.h>
#include <stdio.h>

#include "quorva.h"

#ifdef __cplusplus
extern "C" {
#endif
int delta_apply(void) {
    return 42;
}
int encode_int64(void) {
    return 43;
}
#ifdef __cplusplus
}

/* Gives no hash: were the library to call it, every trailer would be refused. */
bool content_hash(const uint8_t *bytes, int64_t size, uint8_t out[16]) {
    (void)bytes;
    (void)size;
    (void)out;
    return false;
}
#endif

int main(void) {
    uint8_t old_data[4096];
    uint8_t new_data[5000];
    uint8_t *patch = NULL;
    uint8_t *rebuilt = NULL;
    size_t patch_size = 0;
    size_t rebuilt_size = 0;
    size_t i;
    quorva_error error;
    int ok;
    for (i = 0; i < sizeof old_data; i++) {
        old_data[i] = (uint8_t)(i * 7 + i / 100);
    }
    for (i = 0; i < sizeof new_data; i++) {
        new_data[i] = i < sizeof old_data ? old_data[i] : (uint8_t)i;
    }
    new_data[100] ^= 0xff;
    ok = quorva_diff_bytes(old_data, sizeof old_data, new_data, sizeof new_data, NULL, &patch,
                           &patch_size, &error) == QUORVA_OK &&
         quorva_patch_bytes(old_data, sizeof old_data, patch, patch_size, NULL, &rebuilt,
                            &rebuilt_size, &error) == QUORVA_OK &&
         rebuilt_size == sizeof new_data;
    for (i = 0; ok && i < rebuilt_size; i++) {
        ok = rebuilt[i] == new_data[i];
    }
    ok = ok && delta_apply() == 42 && encode_int64() == 43;
    quorva_free(NULL, patch);
    quorva_free(NULL, rebuilt);
    printf("client with the library's internal names: %s\n", ok ? "works" : "FAILED");
    return ok ? 0 : 1;
}
