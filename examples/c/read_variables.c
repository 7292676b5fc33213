/* Reads the test project's variables through the C interface.
 * Usage: read_variables [RESOURCE-ID [SYMBOLS-FILE]] */
#include <stdio.h>
#include <string.h>
#include <zolv_access.h>

int main(int argc, char** argv) {
    const char* id = argc > 1 ? argv[1] : "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}";
    const char* symbols = argc > 2 ? argv[2] : "/usr/lib/zolv-access/TEST_ZOLVACCESSLIBRARY01.SYM";
    const char* items[] = {"Seconds", "Pieces[1..8]", "Offset[2,1]", "Position@2", "OS.par01"};
    char value[256];
    size_t length = 0;
    size_t i;
    int32_t error = 0;
    zal_library* lib = NULL;
    /* The order matters, and || stops at the first step that fails: symbols and resource both need
       the handle. If creating it fails, lib is still NULL, and the message below does not use
       value. */
    if (zal_create(&lib) != ZAL_OK || zal_load_symbols(lib, symbols) != ZAL_OK ||
        zal_open(lib, id) != ZAL_OK) {
        zal_last_error_text(lib, value, sizeof value, NULL);
        fprintf(stderr, "cannot open: %s\n", lib ? value : "no library");
        zal_destroy(lib);
        return 1;
    }
    /* The first error ends the loop, but only after that item's line has been printed with the
       error's name. */
    for (i = 0; i < sizeof items / sizeof items[0] && error == ZAL_OK; ++i) {
        error = zal_read_item(lib, items[i], value, sizeof value, &length);
        /* Each pass turns the first NUL into a blank until the string is as long as length says.
           "1", NUL, "2" with length 3 becomes "1 2"; the NUL at value[length] stays. */
        while (error == ZAL_OK && strlen(value) < length) /* a range: NULs between elements */
            value[strlen(value)] = ' ';
        printf("%s = %s\n", items[i], error == ZAL_OK ? value : zal_error_name(error));
    }
    zal_destroy(lib);
    return error == ZAL_OK ? 0 : 1;
}
