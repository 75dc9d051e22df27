/* A program outside the source tree that uses the installed library: it
 * converts a gray PNG page at 300 dpi with the default options and compares
 * the result with a binary PBM, bit for bit.
 *
 *   consumer PAGE.png EXPECTED.pbm      exit 0 when they are equal
 *
 * Built by scripts/run-tests.sh (stage install) once with pkg-config and
 * once with find_package(Tmwgr2mo). */
#include <png.h>
#include <tmwgr2mo.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char* read_gray_png(const char* path, int* width, int* height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        fprintf(stderr, "%s: %s\n", path, image.message);
        return NULL;
    }
    image.format = PNG_FORMAT_GRAY;
    unsigned char* pixels = malloc(PNG_IMAGE_SIZE(image));
    if (pixels == NULL || !png_image_finish_read(&image, NULL, pixels, 0, NULL)) {
        fprintf(stderr, "%s: %s\n", path, image.message);
        free(pixels);
        return NULL;
    }
    *width = (int)image.width;
    *height = (int)image.height;
    return pixels;
}

/* The raster of a binary PBM: rows of (width + 7) / 8 bytes, 1 = black. */
static unsigned char* read_pbm(const char* path, int* width, int* height) {
    FILE* file = fopen(path, "rb");
    if (file == NULL || fscanf(file, "P4 %d %d", width, height) != 2 || fgetc(file) == EOF) {
        fprintf(stderr, "%s: not a binary PBM\n", path);
        if (file != NULL) fclose(file);
        return NULL;
    }
    size_t size = (size_t)((*width + 7) / 8) * (size_t)*height;
    unsigned char* bits = malloc(size);
    if (bits == NULL || fread(bits, 1, size, file) != size) {
        fprintf(stderr, "%s: truncated\n", path);
        free(bits);
        bits = NULL;
    }
    fclose(file);
    return bits;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s PAGE.png EXPECTED.pbm\n", argv[0]);
        return 2;
    }
    int width = 0, height = 0, expectedWidth = 0, expectedHeight = 0;
    unsigned char* gray = read_gray_png(argv[1], &width, &height);
    unsigned char* expected = read_pbm(argv[2], &expectedWidth, &expectedHeight);
    if (gray == NULL || expected == NULL) return 1;

    ImageInfo in, out;
    ConvertOptions options = {0, 0};
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.data = gray;
    in.bitsPerPixel = 8;
    in.width = width;
    in.height = height;
    in.stride = width;
    in.dataSize = width * height;
    in.xResolution = in.yResolution = 300;
    in.right = width - 1;
    in.bottom = height - 1;
    int32_t code = Tmw_gray2mono(&in, &options, &out);
    if (code != TMW_OK) {
        fprintf(stderr, "Tmw_gray2mono returned %d\n", (int)code);
        return 1;
    }
    int same = out.width == expectedWidth && out.height == expectedHeight;
    const int rowBytes = (expectedWidth + 7) / 8;
    const unsigned char* bits = out.data;
    for (int y = 0; same && y < expectedHeight; ++y) {
        same = memcmp(bits + (size_t)y * out.stride, expected + (size_t)y * rowBytes, rowBytes) == 0;
    }
    Tmw_gray2mono_free(NULL, NULL, &out);
    free(gray);
    free(expected);
    if (!same) {
        fprintf(stderr, "the result differs from %s\n", argv[2]);
        return 1;
    }
    printf("%s: %d x %d, equal to %s\n", argv[1], width, height, argv[2]);
    return 0;
}
