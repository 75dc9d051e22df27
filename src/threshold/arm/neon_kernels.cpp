// The aarch64 level's vector steps. The compare-and-pack needs no byte
// mirror: each compare mask is ANDed with the bit weights 128, 64, .., 1 of
// raster order and the bytes of each group of eight are summed by pairwise
// adds, which leaves the raster bytes in memory order. Unsigned byte
// compares exist here, so the local window's searches need no sign bias.
#include "threshold/arm/neon_kernels.h"

#if defined(TMW_HAVE_NEON)

#include <arm_neon.h>

#include <cstring>

#include "threshold/portable/local_window_tiles.h"
#include "threshold/portable/row_writers.h"

namespace tmw {

using namespace row_writers;
using namespace window_tiles;

namespace {

// Byte i of every group of eight weighs 0x80 >> i (little-endian lanes).
inline uint8x16_t rasterWeights() {
    return vreinterpretq_u8_u64(vdupq_n_u64(0x0102040810204080ull));
}

// The weighted compare results of the 16 pixels at gray: 0x80 >> (i mod 8) in
// lane i where the pixel is at or below the threshold.
inline uint8x16_t darkWeights16(const std::uint8_t* gray, uint8x16_t threshold,
                                uint8x16_t weights) {
    return vandq_u8(vcleq_u8(vld1q_u8(gray), threshold), weights);
}

// The raster bits of 16, 32 and 64 pixels: 2, 4 and 8 bytes in memory order.
inline std::uint32_t darkBits16Neon(const std::uint8_t* gray, uint8x16_t threshold,
                                    uint8x16_t weights) {
    const uint8x16_t m = darkWeights16(gray, threshold, weights);
    uint8x8_t s = vpadd_u8(vget_low_u8(m), vget_high_u8(m));
    s = vpadd_u8(s, s);
    s = vpadd_u8(s, s);
    return vget_lane_u16(vreinterpret_u16_u8(s), 0);
}

inline std::uint32_t darkBits32Neon(const std::uint8_t* gray, uint8x16_t threshold,
                                    uint8x16_t weights) {
    uint8x16_t s = vpaddq_u8(darkWeights16(gray, threshold, weights),
                             darkWeights16(gray + 16, threshold, weights));
    s = vpaddq_u8(s, s);
    s = vpaddq_u8(s, s);
    return vgetq_lane_u32(vreinterpretq_u32_u8(s), 0);
}

inline std::uint64_t darkBits64Neon(const std::uint8_t* gray, uint8x16_t threshold,
                                    uint8x16_t weights) {
    const uint8x16_t a = vpaddq_u8(darkWeights16(gray, threshold, weights),
                                   darkWeights16(gray + 16, threshold, weights));
    const uint8x16_t b = vpaddq_u8(darkWeights16(gray + 32, threshold, weights),
                                   darkWeights16(gray + 48, threshold, weights));
    uint8x16_t s = vpaddq_u8(a, b);
    s = vpaddq_u8(s, s);
    return vgetq_lane_u64(vreinterpretq_u64_u8(s), 0);
}

struct NeonWide {
    explicit NeonWide(std::int32_t threshold)
        : t(vdupq_n_u8(static_cast<std::uint8_t>(threshold))), weights(rasterWeights()) {}
    std::uint32_t bits32(const std::uint8_t* gray) const {
        return darkBits32Neon(gray, t, weights);
    }
    std::uint32_t bits16(const std::uint8_t* gray) const {
        return darkBits16Neon(gray, t, weights);
    }
    uint8x16_t t;
    uint8x16_t weights;
};

struct NeonKernels {
    static void windowLevels(const std::int32_t* sum, const std::int32_t* squares,
                             const std::uint8_t* contrast, std::int32_t count,
                             std::int32_t windowPixelCount, std::uint8_t* levels) {
        windowLevelsNeon(sum, squares, contrast, count, windowPixelCount, levels);
    }

    static void pickThresholds(Tile& t) {
        const uint8x16_t ones = vdupq_n_u8(0xFF);
        const uint8x16_t zero = vdupq_n_u8(0);
        const uint8x16_t level1 = vdupq_n_u8(1);
        const uint8x16_t level254 = vdupq_n_u8(254);
        for (std::int32_t x = 0; x < t.lanes; x += 16) {
            const uint8x16_t f = vld1q_u8(t.level + x);
            uint8x16_t lowest = ones;        // lowest value above f (255: none)
            uint8x16_t secondLowest = ones;  // second-lowest distinct value above f
            uint8x16_t highest = zero;       // highest value in 1..f-1 (0: none)
            for (std::int32_t r = 0; r < t.span; ++r) {
                const std::uint8_t* row = t.gray + x + r * t.pitch;
                for (std::int32_t d = 0; d < t.span; ++d) {
                    const uint8x16_t v = vld1q_u8(row + d);
                    const uint8x16_t above = vornq_u8(v, vcgtq_u8(v, f));
                    secondLowest = vminq_u8(
                        secondLowest, vorrq_u8(vmaxq_u8(lowest, above), vceqq_u8(above, lowest)));
                    lowest = vminq_u8(lowest, above);
                    highest = vmaxq_u8(highest, vandq_u8(v, vcltq_u8(v, f)));
                }
            }
            const uint8x16_t minimum = vld1q_u8(t.minimum + x);
            const uint8x16_t maximum = vld1q_u8(t.maximum + x);
            uint8x16_t one = vbslq_u8(vceqq_u8(lowest, ones), f, lowest);
            one = vbslq_u8(vandq_u8(vceqq_u8(f, level254), vceqq_u8(maximum, ones)), ones, one);
            const uint8x16_t two = vbslq_u8(vceqq_u8(secondLowest, ones), f, secondLowest);
            uint8x16_t none = vbslq_u8(vceqq_u8(highest, zero), f, highest);
            none = vbslq_u8(vandq_u8(vceqq_u8(f, level1), vceqq_u8(minimum, zero)), zero, none);
            vst1q_u8(t.pick[0] + x, none);
            vst1q_u8(t.pick[1] + x, one);
            vst1q_u8(t.pick[2] + x, two);
        }
    }
};

// f of four windows in single precision, the same operations in the same
// order as the x86 forms; lanes near an integer set their bit in `near`.
inline int32x4_t windowLevels4(const std::int32_t* sum, const std::int32_t* squares, float32x4_t n,
                               std::uint32_t& near) {
    const float32x4_t k = vdupq_n_f32(0.05f);
    const float32x4_t mean = vdivq_f32(vcvtq_f32_s32(vld1q_s32(sum)), n);
    const float32x4_t meanSquare = vdivq_f32(vcvtq_f32_s32(vld1q_s32(squares)), n);
    const float32x4_t t0 =
        vaddq_f32(mean, vmulq_f32(k, vsqrtq_f32(vsubq_f32(meanSquare, vmulq_f32(mean, mean)))));
    // Truncates toward zero, as the reference's conversion does.
    const int32x4_t f = vcvtq_s32_f32(t0);
    const float32x4_t fraction = vsubq_f32(t0, vcvtq_f32_s32(f));
    const uint32x4_t nearMask = vorrq_u32(vcltq_f32(fraction, vdupq_n_f32(kLevelMargin)),
                                          vcgtq_f32(fraction, vdupq_n_f32(1.0f - kLevelMargin)));
    const std::uint32_t laneBits[4] = {1, 2, 4, 8};
    near = vaddvq_u32(vandq_u32(nearMask, vld1q_u32(laneBits)));
    return f;
}

}  // namespace

void windowLevelsNeon(const std::int32_t* sum, const std::int32_t* squares,
                      const std::uint8_t* contrast, std::int32_t count,
                      std::int32_t windowPixelCount, std::uint8_t* levels) {
    const float32x4_t n = vdupq_n_f32(static_cast<float>(windowPixelCount));
    for (std::int32_t x = 0; x < count; x += 8) {
        std::uint32_t nearLow = 0, nearHigh = 0;
        const int32x4_t low = windowLevels4(sum + x, squares + x, n, nearLow);
        const int32x4_t high = windowLevels4(sum + x + 4, squares + x + 4, n, nearHigh);
        // Saturated to 0..255 as the x86 packs do.
        const uint8x8_t f = vqmovun_s16(vcombine_s16(vqmovn_s32(low), vqmovn_s32(high)));
        vst1_u8(levels + x, vand_u8(f, vld1_u8(contrast + x)));
        resolveNearLevels(nearLow | nearHigh << 4, sum + x, squares + x, contrast + x,
                          windowPixelCount, levels + x);
    }
}

void setDarkPixelsNeon(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold) {
    const std::int32_t width = rect.right - rect.left + 1;
    const uint8x16_t t = vdupq_n_u8(static_cast<std::uint8_t>(threshold));
    const uint8x16_t weights = rasterWeights();
    setDarkRows(gray, raster, rect, threshold, [&](const std::uint8_t* gray, std::uint8_t* bits) {
        std::int32_t x = 0;
        for (; x + 64 <= width; x += 64)
            orBytes(bits + x / 8, darkBits64Neon(gray + x, t, weights), 8);
        for (; x + 16 <= width; x += 16)
            orBytes(bits + x / 8, darkBits16Neon(gray + x, t, weights), 2);
        setDarkTail(gray, x, width, threshold, bits);
    });
}

void rewriteBitsAtThresholdNeon(GrayView gray, BitView raster, PixelRect rect,
                                std::int32_t threshold) {
    combineRect<RewriteAll>(gray, raster, rect, threshold, NeonWide(threshold));
}

void clearBrightMaskedPixelsNeon(GrayView gray, BitView raster, PixelRect rect,
                                 std::int32_t threshold) {
    combineRect<ClearBright>(gray, raster, rect, threshold, NeonWide(threshold));
}

void rewriteLocalWindowCoreNeon(GrayView gray, BitView raster, const LocalWindowCore& core) {
    if (!fitsTile(core)) return rewriteLocalWindowCore(gray, raster, core);
    rewriteCore<NeonKernels>(gray, raster, core);
}

}  // namespace tmw

#endif
