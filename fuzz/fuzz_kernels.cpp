// libFuzzer target holding every compiled fast form of the hot loops
// against its plain scalar form (kernel_dispatch.h): both run on the same
// plane, rectangle, threshold and raster, and must give the same bytes and
// figures. The conversion itself always runs the one table the processor
// chose, so this is where the other forms meet arbitrary inputs.
//
// Input layout:
//   byte 0        the loop (mod 8)
//   bytes 1-4     plane width 1..300, height 1..80, row padding 0..39
//   bytes 5-8     rectangle inside the plane (left, top, right, bottom)
//   byte 9        threshold
//   byte 10       millimetre unit for the sample step: below 240 its value
//                 mod 72, above it near the largest unit, 85899345
//   bytes 11-12   global high and low level for the local-window band
//   byte 13       the Otsu floor: 1e-5 when even, 1e-4 when odd
//   bytes 14-15   unused
//   bytes 16-     gray pattern, repeated over the plane; its bytes xor 0x5A
//                 also give the raster bits
//
// The plane buffer ends at its last pixel and every raster at its last row,
// so a read or write past them is an AddressSanitizer report.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "threshold/kernel_dispatch.h"
#include "threshold/whole_image.h"

namespace {

using tmw::GrayHistogram;
using tmw::LevelStats;
using tmw::ThresholdKernels;

struct Input {
    int kernel;
    std::int32_t width, height, stride;
    std::int32_t left, top, right, bottom;
    std::int32_t threshold, dotsPerMm, highLevel, lowLevel;
    double varianceFloor;
    std::vector<std::uint8_t> plane;  // (height - 1) * stride + width bytes
    std::vector<std::uint8_t> bits;   // pattern for rasters
};

Input decode(const std::uint8_t* data, std::size_t size) {
    std::uint8_t h[16] = {};
    std::memcpy(h, data, size < sizeof h ? size : sizeof h);
    Input in;
    in.kernel = h[0] % 8;
    in.width = 1 + (h[1] | (h[2] << 8)) % 300;
    in.height = 1 + h[3] % 80;
    in.stride = in.width + h[4] % 40;
    in.left = h[5] % in.width;
    in.top = h[6] % in.height;
    in.right = in.left + h[7] % (in.width - in.left);
    in.bottom = in.top + h[8] % (in.height - in.top);
    in.threshold = h[9];
    in.dotsPerMm = h[10] < 240 ? h[10] % 72 : 85899345 - (255 - h[10]);
    in.highLevel = h[11];
    in.lowLevel = h[12];
    in.varianceFloor = h[13] % 2 == 0 ? 1e-5 : 1e-4;
    std::vector<std::uint8_t> pattern(data + (size < 16 ? size : 16), data + size);
    if (pattern.empty()) pattern.push_back(128);
    in.plane.resize(static_cast<std::size_t>(in.height - 1) * in.stride + in.width);
    for (std::size_t i = 0; i < in.plane.size(); ++i) in.plane[i] = pattern[i % pattern.size()];
    in.bits = pattern;
    for (auto& b : in.bits) b ^= 0x5A;
    return in;
}

// A raster of `width` x `height` bits from the pattern, bits beyond the
// width 0 as the library keeps them.
std::vector<std::uint8_t> raster(const Input& in, std::int32_t width, std::int32_t height,
                                 std::int32_t& stride) {
    stride = (width + 31) / 32 * 4;
    std::vector<std::uint8_t> r(static_cast<std::size_t>(stride) * height);
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = in.bits[i % in.bits.size()];
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = r.data() + static_cast<std::size_t>(y) * stride;
        if (width % 8 != 0) row[width / 8] &= static_cast<std::uint8_t>(0xFF00u >> (width % 8));
        for (std::int32_t b = (width + 7) / 8; b < stride; ++b) row[b] = 0;
    }
    return r;
}

void require(bool same, const char* loop, tmw::KernelLevel level) {
    if (same) return;
    std::fprintf(stderr, "%s: level %d differs from the plain form\n", loop,
                 static_cast<int>(level));
    std::abort();
}

bool sameStats(const GrayHistogram& ha, const LevelStats& a, const GrayHistogram& hb,
               const LevelStats& b) {
    return std::memcmp(ha.count, hb.count, sizeof ha.count) == 0 &&
           a.sampleCount == b.sampleCount && a.lowLevel == b.lowLevel &&
           a.highLevel == b.highLevel &&
           std::memcmp(&a.meanLevel, &b.meanLevel, sizeof a.meanLevel) == 0;
}

void compare(const Input& in, const ThresholdKernels& plain, const ThresholdKernels& fast) {
    const tmw::GrayView plane{in.plane.data(), in.stride, in.width, in.height};
    const tmw::PixelRect rect{in.left, in.top, in.right, in.bottom};
    const std::int32_t l = in.left, t = in.top, r = in.right, b = in.bottom;
    GrayHistogram ha{}, hb{};
    LevelStats sa{}, sb{};
    std::int32_t stride = 0;
    switch (in.kernel) {
        case 0:
            plain.computeSampledHistogram(plane, rect, in.dotsPerMm, ha, sa);
            fast.computeSampledHistogram(plane, rect, in.dotsPerMm, hb, sb);
            require(sameStats(ha, sa, hb, sb), "computeSampledHistogram", fast.level);
            break;
        case 1: {
            auto ra = raster(in, r - l + 1, b - t + 1, stride);
            auto rb = ra;
            plain.setDarkPixels(plane, {ra.data(), stride}, rect, in.threshold);
            fast.setDarkPixels(plane, {rb.data(), stride}, rect, in.threshold);
            require(ra == rb, "setDarkPixels", fast.level);
            break;
        }
        case 2: {
            tmw::LocalWindowCore core{};
            if (!tmw::planLocalWindow(in.width, in.height, rect, {in.lowLevel, in.highLevel, 0},
                                      core)) {
                break;
            }
            auto ra = raster(in, in.width, in.height, stride);
            auto rb = ra;
            plain.rewriteLocalWindowCore(plane, {ra.data(), stride}, core);
            fast.rewriteLocalWindowCore(plane, {rb.data(), stride}, core);
            require(ra == rb, "rewriteLocalWindowCore", fast.level);
            break;
        }
        case 3:
            plain.computeFullHistogram(plane, rect, ha, sa);
            fast.computeFullHistogram(plane, rect, hb, sb);
            require(sameStats(ha, sa, hb, sb), "computeFullHistogram", fast.level);
            break;
        case 4:
            plain.computeFullHistogram(plane, rect, ha, sa);
            require(plain.selectOtsuLevelWithFloor(ha, sa, in.varianceFloor) ==
                        fast.selectOtsuLevelWithFloor(ha, sa, in.varianceFloor),
                    "selectOtsuLevelWithFloor", fast.level);
            break;
        case 5: {
            auto ra = raster(in, in.width, in.height, stride);
            auto rb = ra;
            const std::int32_t threshold = in.threshold == 0 ? 1 : in.threshold;
            plain.rewriteBitsAtThreshold(plane, {ra.data(), stride}, rect, threshold);
            fast.rewriteBitsAtThreshold(plane, {rb.data(), stride}, rect, threshold);
            require(ra == rb, "rewriteBitsAtThreshold", fast.level);
            break;
        }
        case 6: {
            const auto mask = raster(in, in.width, in.height, stride);
            plain.measureMaskedGray(plane, {mask.data(), stride}, rect, ha, sa);
            fast.measureMaskedGray(plane, {mask.data(), stride}, rect, hb, sb);
            require(sameStats(ha, sa, hb, sb), "measureMaskedGray", fast.level);
            break;
        }
        case 7: {
            auto ra = raster(in, in.width, in.height, stride);
            auto rb = ra;
            const std::int32_t threshold = in.threshold == 0 ? 1 : in.threshold;
            plain.clearBrightMaskedPixels(plane, {ra.data(), stride}, rect, threshold);
            fast.clearBrightMaskedPixels(plane, {rb.data(), stride}, rect, threshold);
            require(ra == rb, "clearBrightMaskedPixels", fast.level);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input in = decode(data, size);
    const ThresholdKernels* plain = tmw::kernelsFor(tmw::KernelLevel::plain);
    for (tmw::KernelLevel level : tmw::kKernelLevels) {
        if (level == tmw::KernelLevel::plain) continue;
        if (const ThresholdKernels* fast = tmw::kernelsFor(level)) compare(in, *plain, *fast);
    }
    return 0;
}
