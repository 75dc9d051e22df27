/* A program outside the source tree that reads a page with the installed
 * readers' library and converts it with the installed conversion library at
 * the resolution the file states, comparing the result with a binary PBM,
 * bit for bit; and that a file the readers refuse gives the tool's reason,
 * and that the clean-up stage the readers' library exports (tmwclean.h) is
 * there and refuses what it cannot clean.
 *
 *   scan_consumer PAGE EXPECTED.pbm      exit 0 when they are equal
 *
 * Built by scripts/run-tests.sh (stage install) once with pkg-config and
 * once with find_package(Tmwgr2mo). */
#include <tmwclean.h>
#include <tmwgr2mo.h>
#include <tmwscan.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s PAGE EXPECTED.pbm\n", argv[0]);
        return 2;
    }
    TmwScan* empty = tmwscan_open_memory("", 0, NULL);
    if (tmwscan_status(empty) != TMWSCAN_ERROR_UNSUPPORTED ||
        strcmp(tmwscan_reason(empty), "the file is empty") != 0) {
        fprintf(stderr, "an empty buffer gave %d: %s\n", (int)tmwscan_status(empty),
                tmwscan_reason(empty));
        return 1;
    }
    tmwscan_close(empty);

    unsigned char tiny[4] = {10, 20, 30, 40};
    TmwCleanResult cleaned;
    if (tmwclean_page(tiny, 2, 2, 2, 300, TMWCLEAN_ALL, tiny, &cleaned) != TMWCLEAN_OK ||
        tmwclean_page(tiny, 2, 2, 1, 300, TMWCLEAN_ALL, tiny, &cleaned) !=
            TMWCLEAN_ERROR_ARGUMENT ||
        strcmp(tmwclean_status_text(TMWCLEAN_OK), "") != 0) {
        fprintf(stderr, "the clean-up stage did not answer as tmwclean.h says\n");
        return 1;
    }

    TmwScan* scan = tmwscan_open_file(argv[1], NULL);
    TmwScanPage page;
    if (tmwscan_read_page(scan, 0, &page) != TMWSCAN_OK) {
        fprintf(stderr, "%s: %s\n", argv[1], tmwscan_reason(scan));
        return 1;
    }
    tmwscan_close(scan);

    FILE* file = fopen(argv[2], "rb");
    int width = 0, height = 0;
    if (file == NULL || fscanf(file, "P4 %d %d", &width, &height) != 2 || fgetc(file) == EOF) {
        fprintf(stderr, "%s: not a binary PBM\n", argv[2]);
        return 1;
    }
    const size_t rowBytes = (size_t)(width + 7) / 8;
    unsigned char* expected = malloc(rowBytes * (size_t)height);
    if (expected == NULL ||
        fread(expected, 1, rowBytes * (size_t)height, file) != rowBytes * (size_t)height) {
        fprintf(stderr, "%s: truncated\n", argv[2]);
        return 1;
    }
    fclose(file);

    ImageInfo in, out;
    ConvertOptions options = {0, 0};
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.data = page.gray;
    in.bitsPerPixel = 8;
    in.width = page.width;
    in.height = page.height;
    in.stride = page.width;
    in.dataSize = page.width * page.height;
    in.xResolution = page.xDpi;
    in.yResolution = page.yDpi;
    in.right = page.width - 1;
    in.bottom = page.height - 1;
    const int32_t code = Tmw_gray2mono(&in, &options, &out);
    if (code != TMW_OK) {
        char reason[200];
        tmwscan_conversion_refusal(code, &in, &options, reason, sizeof reason);
        fprintf(stderr, "Tmw_gray2mono: %s\n", reason);
        return 1;
    }
    int same = out.width == width && out.height == height && page.xDpi == 300;
    for (int y = 0; same && y < height; ++y) {
        same = memcmp(out.data + (size_t)y * out.stride, expected + (size_t)y * rowBytes,
                      rowBytes) == 0;
    }
    Tmw_gray2mono_free(NULL, NULL, &out);
    tmwscan_free_page(&page);
    free(expected);
    if (!same) {
        fprintf(stderr, "the result differs from %s\n", argv[2]);
        return 1;
    }
    printf("%s: read by tmwscan at %d dpi, equal to %s\n", argv[1], (int)in.xResolution, argv[2]);
    return 0;
}
