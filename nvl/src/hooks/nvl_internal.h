/*
 * Test hooks of libnvl. Not part of the public interface and not installed:
 * only the library's own tests, benchmarks and fuzzers use them. They are
 * exported under the NvlInternal_ prefix so that nothing else can clash.
 */
#ifndef NVL_INTERNAL_H
#define NVL_INTERNAL_H

#include "nvl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the next handle of every kind start at counter value `next`, so that
 * tests can reach the end of the handle space. Error handles are left alone,
 * so that running out of the others can still be reported. A handle is
 * counter << 3 | kind; counters run from 1 to 0x1FFFFFFF, and 0x20000000
 * leaves no handle at all. Returns 1 done, 0 if `next` is below a counter
 * already issued (handles are never reused) or above 0x20000000. */
NVL_API int32_t NvlInternal_SetNextHandle(uint32_t next);

/* Makes the next error handle's counter `next` (1 to 0x1FFFFFFF), so that
 * tests can watch error numbers come round. Returns 1 done, 0 out of range. */
NVL_API int32_t NvlInternal_SetNextErrorHandle(uint32_t next);

/* Number of live objects of all kinds (consoles, formats, surfaces, modes,
 * errors) that the library holds. */
NVL_API int32_t NvlInternal_LiveObjects(void);

/* Queues a key press on an open console as if pressed in its window.
 * Returns 1 done, 0 if the console is not live and open (not reported). */
NVL_API int32_t NvlInternal_InjectKey(ConsoleHandle console, int32_t code);

/* Copies the frame that the console's window last showed, as XRGB8888
 * (0x00RRGGBB) pixels at the console's size, into `out` (room for
 * `capacity` pixels). Waits until the latest ConsoleUpdate() is shown.
 * Returns the number of pixels written, 0 if nothing was shown yet or the
 * console is not live and open (not reported). */
NVL_API int32_t NvlInternal_ShownFrame(ConsoleHandle console, uint32_t *out, int32_t capacity);

/* Frames the console's window has actually shown since it was opened. */
NVL_API uint64_t NvlInternal_FramesShown(ConsoleHandle console);

/* Whether SurfaceCopy may copy frames of 1 MiB and more on the library's
 * helper threads while the display waits for a frame (on, 1: the default;
 * it then does where they are measured to raise the copies per second) or
 * copies every frame on the caller's thread alone (0), so that a benchmark
 * can compare the two in one run. Process-wide; takes effect at the next
 * copy. */
NVL_API void NvlInternal_ShareCallerCopies(int32_t on);

#ifdef __cplusplus
}
#endif

#endif /* NVL_INTERNAL_H */
