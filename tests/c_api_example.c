/* Converts a small gray image through the public C interface. */
#include <stdio.h>
#include <string.h>

#include "tmwgr2mo.h"

int main(void) {
    unsigned char gray[4 * 40];
    ImageInfo input;
    ImageInfo output;
    ConvertOptions options;
    int32_t rc;
    int x;

    /* A 40 x 4 image: the left half black, the right half white. */
    for (x = 0; x < 4 * 40; ++x) gray[x] = (x % 40) < 20 ? 0 : 255;
    memset(&input, 0, sizeof input);
    input.data = gray;
    input.bitsPerPixel = 8;
    input.width = 40;
    input.height = 4;
    input.stride = 40;
    input.xResolution = 300;
    input.yResolution = 300;
    input.right = 39;
    input.bottom = 3;
    options.regionMode = 0;
    options.density = 0;

    rc = Tmw_gray2mono(&input, &options, &output);
    if (rc != TMW_OK) {
        fprintf(stderr, "Tmw_gray2mono failed: %d\n", (int)rc);
        return 1;
    }
    /* 40 pixels take 8 bytes a row; pixels 0..19 are black. */
    if (output.stride != 8 || output.width != 40 || output.height != 4 || output.data[0] != 0xFF ||
        output.data[2] != 0xF0 || output.data[3] != 0) {
        fprintf(stderr, "unexpected result\n");
        Tmw_gray2mono_free(NULL, NULL, &output);
        return 1;
    }
    Tmw_gray2mono_free(NULL, NULL, &output);
    return output.data == NULL ? 0 : 1;
}
