// The PDF module's C interface: the entry points gray2mono-pdf.so exports,
// declared once. The module defines them and the tool's loader
// (module_loader.cpp) looks them up by these names and calls them through
// pointers of these types, both including this header, so that the compiler
// checks both sides against one declaration.
//
// Only plain C types cross: the writer and the document are opaque handles
// (a tmwio::ImageWriter and a tmwio::PdfDocument made by the module, used
// through pdf_writer.h and pdf_document.h and deleted by the caller), the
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

// Reads the PDF at `path`, or the `size` bytes at `data` when data is not
// null (they must outlive the document). Null on failure, with the reason.
typedef tmwpdf_document* (*tmwpdf_open_document_fn)(const char* path, const uint8_t* data, size_t size, char** error);
tmwpdf_document* tmwio_open_pdf_document(const char* path, const uint8_t* data, size_t size, char** error);

// Appends every page of `document` to `writer`, both made by this module.
// 1 on success; 0 with the reason.
typedef int (*tmwpdf_append_pages_fn)(tmwpdf_writer* writer, tmwpdf_document* document, char** error);
int tmwio_append_pdf_pages(tmwpdf_writer* writer, tmwpdf_document* document, char** error);

#ifdef __cplusplus
}
#endif
