/*
 * Tmwscan: the page readers of the gray2mono tool as a C library, so that
 * every face of Tmwgr2mo (the tool, the Python package, the WebAssembly
 * module) reads a file with the same gray samples, resolution and words.
 *
 * A scan is opened from a file or from bytes; its format comes from the
 * first bytes (PNG, TIFF, JPEG, GIF, PNM with PAM), never from a name. Each
 * page is read as 8-bit gray (0 = black, 255 = white, rows packed without
 * padding) by the rules of the tool's manual page: BT.601 luma with integer
 * rounding, 16-bit and other sample depths rounded to 8 bits, alpha
 * composited onto white, JPEG EXIF orientation applied (a quarter turn swaps
 * the two resolutions), resolution from the file's own fields rounded to
 * whole dots per inch.
 *
 * Every call gives its outcome as a status code; a handle also keeps the
 * status, the kind of failure and the one-line reason of its last call
 * (tmwscan_status, tmwscan_failure_kind, tmwscan_reason), so that a refusal
 * is told apart by its kind and reported in the tool's words.
 * Hostile files give a refusal, never a crash. A handle is used by one
 * thread at a time; different handles may be used at the same time.
 *
 * tmwscan_conversion_refusal words the refusals of Tmw_gray2mono (see
 * tmwgr2mo.h) for every face, so that no face restates the library's rules.
 */
#ifndef TMWSCAN_H
#define TMWSCAN_H

#include <stddef.h>
#include <stdint.h>

#include "tmwgr2mo.h"

#if defined(__GNUC__)
#define TMWSCAN_API __attribute__((visibility("default")))
#else
#define TMWSCAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
#define TMWSCAN_OK 0
#define TMWSCAN_ERROR_NO_MEMORY (-1) /* a page or a buffer could not be allocated */
#define TMWSCAN_ERROR_ARGUMENT (-2)  /* a null pointer or a page number out of range */
#define TMWSCAN_ERROR_UNSUPPORTED \
    (-3)                      /* not a file the tool reads, or its data cannot be read as a page */
#define TMWSCAN_ERROR_IO (-5) /* the file cannot be opened */

/* Kinds of failure (tmwscan_failure_kind), finer than the status codes,
 * whose meaning stays as it is: a damaged or too large file still gives
 * TMWSCAN_ERROR_UNSUPPORTED.
 *   CANNOT_OPEN  the file cannot be opened or read (TMWSCAN_ERROR_IO);
 *   UNSUPPORTED  not a format, or a feature of one, that the readers take;
 *   DAMAGED      a supported format whose data is truncated or corrupt;
 *   TOO_LARGE    a page beyond maxPixels or maxMemory, or a pipe of more
 *                than 1 GiB;
 *   NO_MEMORY    an allocation failed (TMWSCAN_ERROR_NO_MEMORY);
 *   ARGUMENT     a null pointer or a page number out of range
 *                (TMWSCAN_ERROR_ARGUMENT). */
#define TMWSCAN_KIND_NONE 0 /* the last call succeeded */
#define TMWSCAN_KIND_CANNOT_OPEN 1
#define TMWSCAN_KIND_UNSUPPORTED 2
#define TMWSCAN_KIND_DAMAGED 3
#define TMWSCAN_KIND_TOO_LARGE 4
#define TMWSCAN_KIND_NO_MEMORY 5
#define TMWSCAN_KIND_ARGUMENT 6

typedef struct TmwScan TmwScan; /* an open scan; see tmwscan_open_file */

/* Limits and choices of reading; a null pointer, or 0 in a limit, takes
 * the tool's default. */
typedef struct TmwScanOptions {
    uint64_t maxPixels;        /* pages of more pixels are refused (default 1000000000) */
    uint64_t maxMemory;        /* pages needing more bytes are refused (default 4 GiB) */
    int32_t ignoreOrientation; /* nonzero: JPEG EXIF orientation is not applied */
    int32_t reserved;          /* 0 */
} TmwScanOptions;

/* One page read as gray. `gray` holds width * height bytes, row after row,
 * owned by the library until tmwscan_free_page. xDpi and yDpi are the
 * resolution the file states (one stated direction stands for both), or 0
 * when it states none. */
typedef struct TmwScanPage {
    unsigned char* gray;
    int32_t width;
    int32_t height;
    int32_t xDpi;
    int32_t yDpi;
    void* owner; /* the library's own record of the pixels; not to be touched */
} TmwScanPage;

/* Opens the file at `path` (the system's encoding of the name). Returns a
 * handle to close with tmwscan_close whether or not the file could be read
 * (null only when even the handle cannot be allocated): tmwscan_status
 * tells whether it is open, tmwscan_reason why not. A file that cannot seek
 * (a pipe) is read whole first, up to 1 GiB. */
TMWSCAN_API TmwScan* tmwscan_open_file(const char* path, const TmwScanOptions* options);

/* The same for `size` bytes at `data`, which are copied: the caller may
 * release them as soon as the call returns. */
TMWSCAN_API TmwScan* tmwscan_open_memory(const void* data, size_t size,
                                         const TmwScanOptions* options);

/* The status of the handle's last call: TMWSCAN_OK or a negative code;
 * TMWSCAN_ERROR_NO_MEMORY for a null handle. */
TMWSCAN_API int32_t tmwscan_status(const TmwScan* scan);

/* The kind of failure of the handle's last call, a TMWSCAN_KIND_ value;
 * TMWSCAN_KIND_NO_MEMORY for a null handle. */
TMWSCAN_API int32_t tmwscan_failure_kind(const TmwScan* scan);

/* The one-line reason of the last call that failed ("" after a success),
 * valid until the handle's next call. */
TMWSCAN_API const char* tmwscan_reason(const TmwScan* scan);

/* "PNG", "TIFF", "JPEG", "GIF" or "PNM" for an open scan; null otherwise. */
TMWSCAN_API const char* tmwscan_format(const TmwScan* scan);

/* The number of pages (at least 1) of an open scan; 0 otherwise. Only TIFF
 * files have more than one. */
TMWSCAN_API int32_t tmwscan_page_count(const TmwScan* scan);

/* Reads page `index` (from 0) into `page`. Returns TMWSCAN_OK, after which
 * `page` owns its pixels, or a negative code with `page` zeroed (then
 * tmwscan_reason says why). Pages in increasing order are read in one pass
 * over the file. */
TMWSCAN_API int32_t tmwscan_read_page(TmwScan* scan, int32_t index, TmwScanPage* page);

/* Releases a page's pixels and zeroes the record; null does nothing. */
TMWSCAN_API void tmwscan_free_page(TmwScanPage* page);

/* Closes a handle; null does nothing. */
TMWSCAN_API void tmwscan_close(TmwScan* scan);

/* The format the first `size` bytes at `head` name ("PNG", "TIFF", "JPEG",
 * "GIF", "PNM"), or null when they name none. Eight bytes suffice. */
TMWSCAN_API const char* tmwscan_detect_format(const void* head, size_t size);

/* Why Tmw_gray2mono returned `code` for `input` and `options`, in one line
 * (for example "the 1-bit page would exceed 2 GB"), written to `text` with
 * a terminating NUL and cut to `capacity` bytes. Returns the length of the
 * whole reason, so that a caller may retry with a larger buffer. */
TMWSCAN_API size_t tmwscan_conversion_refusal(int32_t code, const ImageInfo* input,
                                              const ConvertOptions* options, char* text,
                                              size_t capacity);

/* The same reason, naming the caller's own way to set the region mode
 * where the reason says how to stay within a limit: `region_mode` is
 * written before the value, as in "--gray2mono-region-mode -1 converts it";
 * null gives tmwscan_conversion_refusal's "region mode". */
TMWSCAN_API size_t tmwscan_conversion_refusal_for(int32_t code, const ImageInfo* input,
                                                  const ConvertOptions* options,
                                                  const char* region_mode, char* text,
                                                  size_t capacity);

/* A resolution in dots per `unit_inches` inches rounded to whole dots per
 * inch, halves away from zero, as the readers round the files' fields; 0
 * when it is not finite or lies outside 1..1000000 dpi. */
TMWSCAN_API int32_t tmwscan_dots_per_inch(double dots, double unit_inches);

/* `count` pixels of 8-bit samples at `samples` to gray by the readers'
 * rule: `channels` 3 is R, G, B (BT.601 luma with integer rounding,
 * (299 R + 587 G + 114 B + 500) / 1000), 4 is R, G, B, A (the luma
 * composited onto white, (Y A + 255 (255 - A) + 127) / 255). Returns
 * TMWSCAN_OK, or TMWSCAN_ERROR_ARGUMENT for a null pointer or other
 * channel counts. */
TMWSCAN_API int32_t tmwscan_gray_from_rgb(const unsigned char* samples, size_t count,
                                          int32_t channels, unsigned char* gray);

/* The resolution the first `size` bytes at `data` of a PNG (pHYs) or JPEG
 * (JFIF density, else EXIF) file state, read from its headers without
 * decoding the pixels, for a caller that decodes them itself (the web
 * module). Writes the dots per inch the readers give to *x_dpi and *y_dpi
 * (one stated direction stands for both) and returns 1; returns 0 with
 * both 0 when the bytes state none, or are of another format. */
TMWSCAN_API int32_t tmwscan_stated_resolution(const void* data, size_t size, int32_t* x_dpi,
                                              int32_t* y_dpi);

#ifdef __cplusplus
}
#endif

#endif /* TMWSCAN_H */
