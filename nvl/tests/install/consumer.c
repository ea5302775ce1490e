/* A program outside the project, built against the installed library only:
 * it walks a console through its life and checks that misuse is reported.
 * Exits 0 when everything behaved. */
#include <stdio.h>
#include <string.h>

#include <nvl.h>

static int reports;
/* A copy of the newest report, so main can inspect the text once the handler has returned. */
static char last[256];

static void on_error(ErrorHandle error) {
    const char *text = ErrorText(error);
    ++reports;
    snprintf(last, sizeof last, "%s", text ? text : "(null)");
}

/* Returns 1 from the enclosing function at the first failure, so it only fits functions that
   return a number. */
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "consumer: %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                 \
        }                                                             \
    } while (0)

int main(void) {
    ErrorSetHandler(on_error);

    FormatHandle format = FormatCreate(32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
    ConsoleHandle console = ConsoleCreate();
    CHECK(format != 0 && console != 0);
    CHECK(ConsoleOption(console, "windowed output") == 1);
    CHECK(ConsoleOption(console, "default width 32") == 1);
    CHECK(ConsoleOption(console, "default height 16") == 1);
    CHECK(ConsoleOpen(console, "consumer", format, 0) == 1);
    CHECK(ConsoleWidth(console) == 32 && ConsoleHeight(console) == 16);

    SurfaceHandle surface = SurfaceCreate(ConsoleWidth(console), ConsoleHeight(console), format);
    uint32_t *pixels = (uint32_t *)SurfaceLock(surface);
    CHECK(pixels != NULL);
    /* The bound matches the 32 by 16 size checked above. The largest value, 511 * 0x010203 =
       0x20303FD, still fits 32 bits. */
    for (int i = 0; i < 32 * 16; ++i) pixels[i] = (uint32_t)i * 0x010203u;
    CHECK(SurfaceUnlock(surface) == 1);
    CHECK(SurfaceCopy(surface, console) == 1);
    CHECK(ConsoleUpdate(console) == 1);
    CHECK(ConsoleKey(console) == 0);

    /* Counts modes by asking for 0, 1, 2 and so on until one is invalid. The check on reports
       below also requires that this last, failing question raised no report. */
    int32_t modes = 0;
    while (ModeValid(ConsoleMode(console, modes))) ++modes;
    CHECK(modes > 0);
    CHECK(FormatBits(ModeFormat(ConsoleMode(console, 0))) > 0);

    /* Nothing so far may have reported, which makes the count of 1 below attributable to the extra
       unlock alone. */
    CHECK(reports == 0);
    CHECK(SurfaceUnlock(surface) == 0); /* not locked: one report */
    CHECK(reports == 1);
    /* Equality with last means the message begins with this prefix, not merely contains it. */
    CHECK(strstr(last, "SurfaceUnlock: surface 0x") == last);

    CHECK(ConsoleClose(console) == 1);
    CHECK(SurfaceDestroy(surface) == 1);
    CHECK(FormatDestroy(format) == 1);
    CHECK(ConsoleDestroy(console) == 1);
    /* Uses the destroyed handle on purpose: the answer must be 0 and a second report must arrive.
       The count is read after the call because && evaluates left to right. */
    CHECK(FormatBits(format) == 0 && reports == 2);
    printf("consumer: %d display modes, all fine\n", (int)modes);
    return 0;
}
