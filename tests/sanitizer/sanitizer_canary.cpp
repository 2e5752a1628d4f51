// One deliberate fault per mode, built with the same flags as the program, so
// that the sanitized suite proves it would fail: a sanitizer that is left out,
// recovers, or skips its leak check at exit lets this run end with status 0.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Through a volatile pointer the compiler can neither drop the allocations
// nor see that the faults are faults.
static char* volatile g_sink;

int main(int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    const char* mode = argv[1];
    if (strcmp(mode, "leak") == 0) {
        g_sink = (char*)malloc(40);
        g_sink = nullptr;
    } else if (strcmp(mode, "signed-overflow") == 0) {
        int count = INT_MAX - 1 + argc;
        printf("%d\n", count);
    } else if (strcmp(mode, "heap-overflow") == 0) {
        g_sink = (char*)malloc(14);
        printf("%d\n", g_sink[14]);
        free(g_sink);
    } else {
        return 2;
    }
    puts("went on");
    return 0;
}
