/*
 * Tmwgr2mo: converts an 8-bit grayscale page image into a 1-bit black and
 * white raster.
 *
 * The whole interface is two functions and two records. Tmw_gray2mono takes
 * one gray image in memory (one byte per pixel, 0 = black, 255 = white), the
 * rectangle of it to convert and two options, and returns a newly allocated
 * 1-bit raster of exactly that rectangle. Tmw_gray2mono_free gives the raster
 * back to the library's heap.
 *
 * Result raster: row y starts at data + y * stride; stride is the bytes of
 * `width` bits rounded up to a multiple of 4; pixel x is bit 0x80 >> (x % 8)
 * of byte x / 8 of its row; a set bit is black; bits beyond the width are 0.
 *
 * The library keeps no state between calls and starts no threads: calls on
 * different descriptors may run concurrently.
 */
#ifndef TMWGR2MO_H
#define TMWGR2MO_H

#include <stddef.h>
#include <stdint.h>

/* ImageInfo is laid out for 8-byte pointers (56 bytes), the ABI of every
 * native build. WebAssembly (wasm32) is the one 32-bit target: its modules
 * are only reached through their own JavaScript glue, so its descriptor keeps
 * the same field order with a 4-byte pointer (52 bytes). */
#if UINTPTR_MAX != 0xFFFFFFFFFFFFFFFFu && !defined(__wasm32__)
#error "Tmwgr2mo is a 64-bit library: ImageInfo is laid out for 8-byte pointers"
#endif

/* On Windows, programs that link the library statically instead of through
 * Tmwgr2mo.dll define TMW_STATIC. */
#if defined(_WIN32)
#if defined(TMW_STATIC)
#define TMW_API
#elif defined(TMW_BUILDING_LIBRARY)
#define TMW_API __declspec(dllexport)
#else
#define TMW_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TMW_API __attribute__((visibility("default")))
#else
#define TMW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
#define TMW_OK 0
#define TMW_ERROR_NO_MEMORY (-1)     /* a working buffer could not be allocated */
#define TMW_ERROR_INVALID_INPUT (-3) /* see "Behaviour" in docs/c-interface.md */

/* Image descriptor of the input and of the result: 56 bytes, pointer first
 * (52 bytes in the WebAssembly build). */
typedef struct ImageInfo {
    unsigned char* data;  /* first byte of pixel row 0 */
    int32_t bitsPerPixel; /* 8 on input; 1 on output */
    int32_t reserved;     /* neither read nor written */
    int32_t width;        /* not read on input; result width on success */
    int32_t height;       /* not read on input; result height on success */
    int32_t stride;       /* bytes from one row to the next */
    int32_t dataSize;     /* not read on input; stride * height on success */
    int32_t xResolution;  /* dots per inch; sets the millimetre unit (dpi / 25) */
    int32_t yResolution;  /* copied to the result only */
    int32_t left;         /* inclusive rectangle to convert */
    int32_t top;
    int32_t right;
    int32_t bottom;
} ImageInfo;

/* Conversion options. */
typedef struct ConvertOptions {
    int32_t regionMode; /* -1: whole-image pass only; 0: region stage, small band
                           handled as medium; other: region stage, all classes */
    int32_t density;    /* clamped to -5..5; higher gives more black */
} ConvertOptions;

#if defined(__cplusplus)
#define TMW_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TMW_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define TMW_STATIC_ASSERT(cond, name) typedef char tmw_assert_##name[(cond) ? 1 : -1]
#endif

#if defined(__wasm32__)
TMW_STATIC_ASSERT(sizeof(ImageInfo) == 52, image_info_size);
TMW_STATIC_ASSERT(offsetof(ImageInfo, data) == 0, image_info_data);
TMW_STATIC_ASSERT(offsetof(ImageInfo, bitsPerPixel) == 4, image_info_bpp);
TMW_STATIC_ASSERT(offsetof(ImageInfo, reserved) == 8, image_info_reserved);
TMW_STATIC_ASSERT(offsetof(ImageInfo, width) == 12, image_info_width);
TMW_STATIC_ASSERT(offsetof(ImageInfo, height) == 16, image_info_height);
TMW_STATIC_ASSERT(offsetof(ImageInfo, stride) == 20, image_info_stride);
TMW_STATIC_ASSERT(offsetof(ImageInfo, dataSize) == 24, image_info_data_size);
TMW_STATIC_ASSERT(offsetof(ImageInfo, xResolution) == 28, image_info_xres);
TMW_STATIC_ASSERT(offsetof(ImageInfo, yResolution) == 32, image_info_yres);
TMW_STATIC_ASSERT(offsetof(ImageInfo, left) == 36, image_info_left);
TMW_STATIC_ASSERT(offsetof(ImageInfo, top) == 40, image_info_top);
TMW_STATIC_ASSERT(offsetof(ImageInfo, right) == 44, image_info_right);
TMW_STATIC_ASSERT(offsetof(ImageInfo, bottom) == 48, image_info_bottom);
#else
TMW_STATIC_ASSERT(sizeof(ImageInfo) == 56, image_info_size);
TMW_STATIC_ASSERT(offsetof(ImageInfo, data) == 0, image_info_data);
TMW_STATIC_ASSERT(offsetof(ImageInfo, bitsPerPixel) == 8, image_info_bpp);
TMW_STATIC_ASSERT(offsetof(ImageInfo, reserved) == 12, image_info_reserved);
TMW_STATIC_ASSERT(offsetof(ImageInfo, width) == 16, image_info_width);
TMW_STATIC_ASSERT(offsetof(ImageInfo, height) == 20, image_info_height);
TMW_STATIC_ASSERT(offsetof(ImageInfo, stride) == 24, image_info_stride);
TMW_STATIC_ASSERT(offsetof(ImageInfo, dataSize) == 28, image_info_data_size);
TMW_STATIC_ASSERT(offsetof(ImageInfo, xResolution) == 32, image_info_xres);
TMW_STATIC_ASSERT(offsetof(ImageInfo, yResolution) == 36, image_info_yres);
TMW_STATIC_ASSERT(offsetof(ImageInfo, left) == 40, image_info_left);
TMW_STATIC_ASSERT(offsetof(ImageInfo, top) == 44, image_info_top);
TMW_STATIC_ASSERT(offsetof(ImageInfo, right) == 48, image_info_right);
TMW_STATIC_ASSERT(offsetof(ImageInfo, bottom) == 52, image_info_bottom);
#endif
TMW_STATIC_ASSERT(sizeof(ConvertOptions) == 8, convert_options_size);

/*
 * Converts the rectangle left..right x top..bottom of `input` (8 bits per
 * pixel) into a new 1-bit raster described by `output`.
 * Returns TMW_OK, TMW_ERROR_NO_MEMORY or TMW_ERROR_INVALID_INPUT. After
 * success `output` owns a raster to release with Tmw_gray2mono_free; after a
 * failure nothing is owned (see "Behaviour" in docs/c-interface.md for what
 * the descriptor holds).
 */
TMW_API int32_t Tmw_gray2mono(const ImageInfo* input, const ConvertOptions* options,
                              ImageInfo* output);

/*
 * Releases the raster of a descriptor that Tmw_gray2mono filled and sets its
 * `data` to NULL. The first two arguments are not used. Always returns 0; a
 * NULL descriptor or NULL data does nothing.
 */
TMW_API int32_t Tmw_gray2mono_free(const void* unused1, const void* unused2, ImageInfo* image);

#ifdef __cplusplus
}
#endif

#endif /* TMWGR2MO_H */
