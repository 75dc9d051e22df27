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

/* Mixed raster content layers
 *
 * A page that holds pictures (continuous tone, halftone dots, colour areas
 * that are not text) is split into layers: a low-resolution background
 * image of its pictures, paper white elsewhere, and the page's 1-bit result
 * as masks drawn over it, each in its ink's colour. Pictures are found from
 * the page itself, from the gray (and colour) samples and the 1-bit result.
 * A page with no picture gives no boxes: it is written as a plain 1-bit
 * page.
 *
 * Rasters of 1 bit are laid out as the results of tmwgr2mo.h: pixel x of a
 * row is bit 0x80 >> (x % 8) of byte x / 8, a set bit is black, bits beyond
 * the width are 0.
 */

/* The page: gray samples (0 = black, 255 = white), optional 8-bit RGB
 * samples of the same page (R, G, B interleaved), and the page's 1-bit
 * result. Strides are bytes from one row to the next. */
typedef struct TmwMrcPage {
    const unsigned char* gray;
    const unsigned char* rgb;  /* null: the page is gray */
    const unsigned char* mono; /* the 1-bit result, set bit black */
    int32_t grayStride;
    int32_t rgbStride;
    int32_t monoStride;
    int32_t width;
    int32_t height;
    int32_t xDpi; /* 1..10000 */
    int32_t yDpi;
    int32_t reserved; /* 0 */
} TmwMrcPage;

/* Choices of layer making; a null pointer, or 0 in a field, takes the
 * default. */
typedef struct TmwMrcOptions {
    int32_t
        backgroundDpi; /* resolution of the background layer (default 120, at most the page's) */
    int32_t reserved;  /* 0 */
} TmwMrcOptions;

/* A picture box: its rectangle in page pixels (right and bottom exclusive)
 * and the same rectangle in background pixels. The page rectangle lies on
 * the background's grid: it is exactly the page area of those background
 * pixels. */
typedef struct TmwMrcBox {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t bgLeft;
    int32_t bgTop;
    int32_t bgRight;
    int32_t bgBottom;
} TmwMrcBox;

#define TMWCLEAN_MRC_MAX_INKS 8

/* One ink: its colour and the mask pixels drawn in it (a 1-bit raster of
 * the page's size, stride TmwMrcLayers.maskStride). The inks' masks are
 * disjoint; together they are the page's 1-bit result without the pixels
 * that the pictures carry. */
typedef struct TmwMrcInk {
    unsigned char* mask;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t reserved;
    int32_t pixels; /* set bits of the mask */
} TmwMrcInk;

/* The layers of a page. With boxCount 0 the page holds no picture: every
 * pointer is null and the page is written as its 1-bit result alone. */
typedef struct TmwMrcLayers {
    TmwMrcBox* boxes;
    int32_t boxCount;
    /* The background: bgWidth x bgHeight samples of bgChannels bytes
     * (1: gray, 3: RGB), covering the whole page; inside the boxes the
     * page's pictures with the mask's pixels filled from their
     * surroundings, paper white outside them. */
    int32_t bgWidth;
    int32_t bgHeight;
    int32_t bgChannels;
    int32_t bgStride;
    int32_t bgXDpi; /* the background's resolution, exact or rounded to whole dots */
    int32_t bgYDpi;
    unsigned char* background;
    int32_t maskStride;
    int32_t inkCount; /* 1..TMWCLEAN_MRC_MAX_INKS when boxCount > 0; ink 0 is black */
    TmwMrcInk inks[TMWCLEAN_MRC_MAX_INKS];
} TmwMrcLayers;

/* Finds the pictures of `page` and makes its layers into `layers`, to be
 * released with tmwclean_mrc_free whatever the outcome. Returns TMWCLEAN_OK
 * (boxCount 0 when the page holds no picture), TMWCLEAN_ERROR_ARGUMENT or
 * TMWCLEAN_ERROR_NO_MEMORY. */
TMWCLEAN_API int32_t tmwclean_mrc_layers(const TmwMrcPage* page, const TmwMrcOptions* options,
                                         TmwMrcLayers* layers);

/* Releases what tmwclean_mrc_layers allocated and clears the record. A null
 * record does nothing. */
TMWCLEAN_API void tmwclean_mrc_free(TmwMrcLayers* layers);

/* End of mixed raster content layers */

#ifdef __cplusplus
}
#endif

#endif
