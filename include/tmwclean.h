/*
 * Tmwclean: the clean-up stage that prepares a gray page for conversion.
 *
 * tmwclean_page takes one 8-bit gray page (0 = black, 255 = white) and
 * writes the cleaned page of the same size. Three steps, chosen by flags:
 *
 * - TMWCLEAN_FLATTEN divides the page by its paper level, estimated on a
 *   reduced copy, so that shadows, a gutter and uneven light become white
 *   paper while ink keeps its contrast. Areas that are not paper (pictures)
 *   take the paper level of the paper around them, so that they keep their
 *   tones instead of breaking into speckle.
 * - TMWCLEAN_BORDERS whitens dark areas that touch the page's edges and
 *   hold no text (scanner edges, a gutter's black band). Text in a dark
 *   area is kept.
 * - TMWCLEAN_DESKEW measures the skew of the text lines and turns the page
 *   back, filling the uncovered corners with the paper level. A page within
 *   0.05 degree of level, or without clear text lines, is left as it is.
 *
 * The stage is integer arithmetic throughout: the same input gives the same
 * bytes on every compiler, processor and byte order. It keeps no state, reads
 * no environment and starts no threads; calls on different pages may run at
 * the same time.
 */
#ifndef TMWCLEAN_H
#define TMWCLEAN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TMWCLEAN_API
#elif defined(__GNUC__)
#define TMWCLEAN_API __attribute__((visibility("default")))
#else
#define TMWCLEAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Steps (flags may be combined). */
#define TMWCLEAN_FLATTEN 1u
#define TMWCLEAN_DESKEW 2u
#define TMWCLEAN_BORDERS 4u
#define TMWCLEAN_ALL (TMWCLEAN_FLATTEN | TMWCLEAN_DESKEW | TMWCLEAN_BORDERS)

/* Status codes. */
#define TMWCLEAN_OK 0
#define TMWCLEAN_ERROR_NO_MEMORY (-1) /* a working buffer could not be allocated */
#define TMWCLEAN_ERROR_ARGUMENT \
    (-2) /* a null pointer, a size or resolution out of range, unknown flags */

/* The outcome of one call. */
typedef struct TmwCleanResult {
    /* The skew the page was turned back by, in thousandths of a degree,
     * counter-clockwise positive: the angle by which the page's content had
     * been turned. 0 when the page was not turned (level, no clear text
     * lines, or TMWCLEAN_DESKEW not asked for). */
    int32_t skewMillidegrees;
    /* Nonzero when deskew was asked for and the page held clear text lines
     * (whether or not it needed turning). */
    int32_t textLinesFound;
    int32_t reserved[2]; /* 0 */
} TmwCleanResult;

/* Cleans the `width` x `height` page at `gray` (rows `stride` bytes apart)
 * with the steps in `flags`, at `dpi` dots per inch (1..1000000; the lengths
 * the steps use are set in millimetres), into `out`: width * height bytes,
 * rows packed without padding. `out` may be `gray` itself when `stride`
 * equals `width`. With flags 0 the page is copied unchanged. `result` may be
 * null. Returns TMWCLEAN_OK or a negative status; on failure `out` is left
 * unspecified and `result` (when given) zeroed. */
TMWCLEAN_API int32_t tmwclean_page(const unsigned char* gray, int32_t width, int32_t height,
                                   int32_t stride, int32_t dpi, uint32_t flags, unsigned char* out,
                                   TmwCleanResult* result);

/* The one-line words for a status of tmwclean_page ("" for TMWCLEAN_OK). */
TMWCLEAN_API const char* tmwclean_status_text(int32_t status);

#ifdef __cplusplus
}
#endif

#endif
