// The PDF module's C interface: the entry points gray2mono-pdf.so exports,
// declared once. The module defines them and the tool's loader
// (module_loader.cpp) looks them up by these names and calls them through
// pointers of these types, both including this header, so that the compiler
// checks both sides against one declaration.
//
// Only plain C types cross: the writer and the document are opaque handles
// (the writer reached only through these entry points, which the loader
// wraps as a tmwio::ImageWriter; the document a tmwio::PdfDocument made by
// the module, used through pdf_document.h and deleted by the caller), the
// document information is a plain struct, and a failure's reason comes back
// as a one-line text allocated with malloc() that the caller frees. Every
// entry point catches everything: nothing is thrown across it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tmwpdf_writer tmwpdf_writer;
typedef struct tmwpdf_document tmwpdf_document;

// The document information of a new PDF (tmwio::PdfInfo).
typedef struct tmwpdf_info {
    const char* producer;   // /Producer
    int64_t creation_time;  // /CreationDate, seconds since 1970-01-01 UTC
    int jbig2;              // page images as lossless JBIG2 instead of CCITT G4
} tmwpdf_info;

// A PDF writer into `file` (open for binary writing, owned by the caller).
// Null on failure, with the reason in *error.
typedef tmwpdf_writer* (*tmwpdf_new_writer_fn)(FILE* file, const tmwpdf_info* info, char** error);
tmwpdf_writer* tmwio_new_pdf_writer(FILE* file, const tmwpdf_info* info, char** error);

// A page's 1-bit image (tmwio::MonoPage): row y at bits + y * stride, pixel
// x is bit 0x80 >> (x % 8) of byte x / 8, a set bit is black.
typedef struct tmwpdf_page_image {
    const uint8_t* bits;
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t x_dpi;  // 0: none stated
    int32_t y_dpi;
} tmwpdf_page_image;

// A page image coded as a new page's image stream: CCITT G4, or lossless
// JBIG2 when `jbig2` is set, of a width x height image at x_dpi by y_dpi.
typedef struct tmwpdf_coded_image {
    const uint8_t* data;
    size_t size;
    int32_t width;
    int32_t height;
    int32_t x_dpi;
    int32_t y_dpi;
    int jbig2;
} tmwpdf_coded_image;

// Codes `page` as a writer with `jbig2` (tmwpdf_info) stores it, touching no
// writer: any thread may call it, beside the writers' own calls. 1 with the
// data in *data (from malloc(), freed by the caller) and its size in *size;
// 0 with the reason.
typedef int (*tmwpdf_encode_image_fn)(const tmwpdf_page_image* page, int jbig2, uint8_t** data, size_t* size,
                                      char** error);
int tmwio_encode_pdf_image(const tmwpdf_page_image* page, int jbig2, uint8_t** data, size_t* size, char** error);

// Appends a page holding `image`, which tmwio_encode_pdf_image() coded with
// the writer's own `jbig2`; the data is copied (to the writer's spill). 1 on
// success; 0 with the reason.
typedef int (*tmwpdf_add_page_fn)(tmwpdf_writer* writer, const tmwpdf_coded_image* image, char** error);
int tmwio_add_pdf_page(tmwpdf_writer* writer, const tmwpdf_coded_image* image, char** error);

// A mixed raster content page (tmwio::MrcPage): pictures drawn first, each
// of width x height samples of `channels` bytes (1 gray, 3 RGB), rows
// `stride` apart, over its box of the page in page pixels (right and bottom
// exclusive); then each ink's mask of the page's size painted in its colour.
typedef struct tmwpdf_mrc_picture {
    const uint8_t* samples;
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t channels;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} tmwpdf_mrc_picture;

typedef struct tmwpdf_mrc_ink {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    tmwpdf_page_image mask;  // set bits are painted
} tmwpdf_mrc_ink;

typedef struct tmwpdf_mrc_page {
    int32_t width;  // page pixels
    int32_t height;
    int32_t x_dpi;
    int32_t y_dpi;
    int32_t jpeg_quality;  // of the pictures, libjpeg's 1..100
    const tmwpdf_mrc_picture* pictures;
    size_t picture_count;
    const tmwpdf_mrc_ink* inks;
    size_t ink_count;
} tmwpdf_mrc_page;

// Codes a mixed raster content page (its pictures as JPEG, its masks as a
// writer with `jbig2` stores them) into data that only
// tmwio_add_pdf_mrc_page() reads, touching no writer: any thread may call
// it. 1 with the data in *data (from malloc(), freed by the caller) and its
// size in *size; 0 with the reason.
typedef int (*tmwpdf_encode_mrc_fn)(const tmwpdf_mrc_page* page, int jbig2, uint8_t** data, size_t* size, char** error);
int tmwio_encode_pdf_mrc_page(const tmwpdf_mrc_page* page, int jbig2, uint8_t** data, size_t* size, char** error);

// Appends a page drawing `image`, whose data tmwio_encode_pdf_mrc_page()
// coded with the writer's own `jbig2`; the parts are copied (to the
// writer's spill). 1 on success; 0 with the reason.
typedef int (*tmwpdf_add_mrc_page_fn)(tmwpdf_writer* writer, const tmwpdf_coded_image* image, char** error);
int tmwio_add_pdf_mrc_page(tmwpdf_writer* writer, const tmwpdf_coded_image* image, char** error);

// Writes the document of every page added to the writer's file and
// flushes it. 1 on success; 0 with the reason.
typedef int (*tmwpdf_finish_writer_fn)(tmwpdf_writer* writer, char** error);
int tmwio_finish_pdf_writer(tmwpdf_writer* writer, char** error);

// Deletes a writer (null: nothing); its file stays open.
typedef void (*tmwpdf_free_writer_fn)(tmwpdf_writer* writer);
void tmwio_free_pdf_writer(tmwpdf_writer* writer);

// Pages of a document, 1-based, both ends included.
typedef struct tmwpdf_page_range {
    int32_t first;
    int32_t last;
} tmwpdf_page_range;

// Reads the PDF at `path`, or the `size` bytes at `data` when data is not
// null (they must outlive the document). With `ranges` null every page's
// drawing is read; else only those of the pages in the `range_count` ranges
// (none for 0): the page tree is read whole and counted, but the document
// knows the images of those pages only and is not to be written. Null on
// failure, with the reason.
typedef tmwpdf_document* (*tmwpdf_open_document_fn)(const char* path, const uint8_t* data, size_t size,
                                                    const tmwpdf_page_range* ranges, size_t range_count, char** error);
tmwpdf_document* tmwio_open_pdf_document(const char* path, const uint8_t* data, size_t size,
                                         const tmwpdf_page_range* ranges, size_t range_count, char** error);

// Appends every page of `document` to `writer`, both made by this module.
// 1 on success; 0 with the reason.
typedef int (*tmwpdf_append_pages_fn)(tmwpdf_writer* writer, tmwpdf_document* document, char** error);
int tmwio_append_pdf_pages(tmwpdf_writer* writer, tmwpdf_document* document, char** error);

#ifdef __cplusplus
}
#endif
