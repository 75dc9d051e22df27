/*
 * Puts third-party binarizers behind the PeerRun interface and supplies the streaming threshold
 * that serves as the lower bound. Build switches decide which peers exist; availablePeers sets the
 * libraries' global options and returns a named factory for each. Calling a factory constructs the
 * run object for one page, and its run() then binarizes that page as often as wanted. The OpenCV
 * runs read the caller's pixels in place, so the page must outlive them, while the Leptonica runs
 * own a converted copy.
 */
#include "support/peers.h"

#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define TMW_BENCH_X86 1
#endif

#if defined(TMW_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#if defined(TMW_BENCH_OPENCV_XIMGPROC)
#include <opencv2/ximgproc.hpp>
#endif
#endif

#if defined(TMW_BENCH_LEPTONICA)
#include <allheaders.h>
#endif

namespace tmwbench {

// The cast truncates and | 1 lifts an even result to the next odd number: 310 dpi gives 24.4, then
// 24, then 25. OpenCV's adaptive threshold accepts only odd block sizes.
std::int32_t peerWindowSize(std::int32_t dotsPerInch) {
    return static_cast<std::int32_t>(2.0 * dotsPerInch / 25.4) | 1;
}

// The eight-pixel step looks at bit 0 of each byte and the tail at the whole byte. The two agree
// for 0 and 255, the values that the thresholding in this file produces.
void packBytesToBits(const std::uint8_t* bytes, std::int32_t byteStride, std::int32_t width,
                     std::int32_t height, std::uint8_t* bits, std::int32_t bitStride) {
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = bytes + static_cast<std::ptrdiff_t>(y) * byteStride;
        std::uint8_t* out = bits + static_cast<std::ptrdiff_t>(y) * bitStride;
        std::int32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            std::uint64_t v;
            // memcpy loads eight bytes without needing alignment; the bit positions below assume a
            // little-endian load, with pixel 0 in the lowest byte.
            std::memcpy(&v, in + x, 8);
            // Bit 0 of byte i moves to bit 63 - i: pixel 0 lands in the top bit.
            v &= 0x0101010101010101ull;
            // The partial products land on bits 8i + 9j, which are distinct for i and j from 0 to
            // 7, so no carry disturbs the top byte. Pixel 0 alone gives 0x80, pixel 7 alone gives
            // 0x01.
            out[x / 8] = static_cast<std::uint8_t>((v * 0x8040201008040201ull) >> 56);
        }
        // The last 1 to 7 pixels fill their byte from the top and leave the low bits 0. At width
        // 10, pixels 8 and 9 become 0x80 and 0x40 of out[1].
        if (x < width) {
            std::uint8_t last = 0;
            for (std::int32_t i = x; i < width; ++i) {
                if (in[i] != 0) last |= static_cast<std::uint8_t>(0x80u >> (i - x));
            }
            out[x / 8] = last;
        }
    }
}

namespace {

// The start must be a multiple of 8, since out[x / 8] is overwritten whole. Callers pass 0 or the
// end of their vector loop; a start at or past width writes nothing.
void streamRowTail(const std::uint8_t* in, std::int32_t from, std::int32_t width,
                   std::uint8_t* out) {
    for (std::int32_t x = from; x < width; x += 8) {
        std::uint8_t byte = 0;
        for (std::int32_t i = x; i < x + 8 && i < width; ++i) {
            if (in[i] < 128) byte |= static_cast<std::uint8_t>(0x80u >> (i - x));
        }
        out[x / 8] = byte;
    }
}

#if defined(TMW_BENCH_X86)
// The attribute enables AVX2 for this function alone, so the file builds for plain x86-64. It may
// run only after the processor check in streamFloor.
__attribute__((target("avx2"))) void streamFloorAvx2(const std::uint8_t* gray,
                                                     std::int32_t grayStride, std::int32_t width,
                                                     std::int32_t height, std::uint8_t* bits,
                                                     std::int32_t bitStride) {
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = gray + static_cast<std::ptrdiff_t>(y) * grayStride;
        std::uint8_t* out = bits + static_cast<std::ptrdiff_t>(y) * bitStride;
        std::int32_t x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
            // movemask collects the top bit of each byte, which is set exactly when gray >= 128.
            // The complement therefore marks gray < 128 without a compare instruction.
            const std::uint32_t mask = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
            std::memcpy(out + x / 8, &mask, 4);
        }
        streamRowTail(in, x, width, out);
    }
}

// SSE2 belongs to the x86-64 baseline, so this variant needs neither a target attribute nor a
// check.
void streamFloorSse2(const std::uint8_t* gray, std::int32_t grayStride, std::int32_t width,
                     std::int32_t height, std::uint8_t* bits, std::int32_t bitStride) {
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = gray + static_cast<std::ptrdiff_t>(y) * grayStride;
        std::uint8_t* out = bits + static_cast<std::ptrdiff_t>(y) * bitStride;
        std::int32_t x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            // The complement is taken on an int and also sets the upper 16 bits; the cast drops
            // them. Sixteen white pixels give 0xFFFF, and then 0.
            const std::uint16_t mask = static_cast<std::uint16_t>(~_mm_movemask_epi8(v));
            std::memcpy(out + x / 8, &mask, 2);
        }
        streamRowTail(in, x, width, out);
    }
}
#endif

#if defined(TMW_BENCH_OPENCV)
class OpenCvOtsuPack : public PeerRun {
public:
    // The Mat header wraps the page's pixels without copying, which is why const is cast away;
    // run() only reads them. The bit rows are padded to 32 bits: width 2480 gives 78 words, 312
    // bytes.
    explicit OpenCvOtsuPack(const GrayPage& page)
        : page_(page),
          source_(page.height, page.width, CV_8UC1, const_cast<std::uint8_t*>(page.pixels.data())),
          bitStride_((page.width + 31) / 32 * 4) {}
    std::uint8_t run() override {
        cv::Mat bytes;
        // With the Otsu flag the threshold argument 0 is ignored and computed from the histogram.
        // The inverted type turns dark pixels into 255, ready for packing.
        cv::threshold(source_, bytes, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(bitStride_) * page_.height);
        packBytesToBits(bytes.data, static_cast<std::int32_t>(bytes.step), page_.width,
                        page_.height, bits.data(), bitStride_);
        return bits[bits.size() / 2];
    }

private:
    const GrayPage& page_;
    cv::Mat source_;
    std::int32_t bitStride_;
};

class OpenCvAdaptiveMean : public PeerRun {
public:
    explicit OpenCvAdaptiveMean(const GrayPage& page)
        : source_(page.height, page.width, CV_8UC1, const_cast<std::uint8_t*>(page.pixels.data())),
          block_(peerWindowSize(page.dotsPerInch)) {}
    std::uint8_t run() override {
        cv::Mat result;
        // A pixel becomes 255 when it is at least 10 levels below its window mean: with a mean of
        // 200, gray 190 and darker. The result stays at one byte per pixel.
        cv::adaptiveThreshold(source_, result, 255, cv::ADAPTIVE_THRESH_MEAN_C,
                              cv::THRESH_BINARY_INV, block_, 10);
        return result.data[result.total() / 2];
    }

private:
    cv::Mat source_;
    std::int32_t block_;
};

#if defined(TMW_BENCH_OPENCV_XIMGPROC)
class OpenCvSauvola : public PeerRun {
public:
    explicit OpenCvSauvola(const GrayPage& page)
        : source_(page.height, page.width, CV_8UC1, const_cast<std::uint8_t*>(page.pixels.data())),
          block_(peerWindowSize(page.dotsPerInch)) {}
    std::uint8_t run() override {
        cv::Mat result;
        // Sauvola's threshold is mean * (1 + 0.34 * (deviation / 128 - 1)). A flat area of mean
        // 200 gets 132, and a deviation of 64 raises that to 166.
        cv::ximgproc::niBlackThreshold(source_, result, 255, cv::THRESH_BINARY_INV, block_, 0.34,
                                       cv::ximgproc::BINARIZATION_SAUVOLA, 128);
        return result.data[result.total() / 2];
    }

private:
    cv::Mat source_;
    std::int32_t block_;
};
#endif
#endif

#if defined(TMW_BENCH_LEPTONICA)
// Leptonica keeps its own 8-bit image with 32-bit padded rows; the copy is
// made once, outside the timed part.
PIX* leptonicaCopy(const GrayPage& page) {
    PIX* pix = pixCreate(page.width, page.height, 8);
    l_uint32* data = pixGetData(pix);
    const l_int32 words = pixGetWpl(pix);
    for (std::int32_t y = 0; y < page.height; ++y) {
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * words;
        const std::uint8_t* row = page.pixels.data() + static_cast<std::size_t>(y) * page.width;
        // Leptonica orders pixels from the most significant byte of each 32-bit word. The macro
        // handles that on either byte order, where a plain row copy would scramble pixels on
        // little-endian machines.
        for (std::int32_t x = 0; x < page.width; ++x) SET_DATA_BYTE(line, x, row[x]);
    }
    return pix;
}

class LeptonicaRun : public PeerRun {
public:
    explicit LeptonicaRun(const GrayPage& page) : pix_(leptonicaCopy(page)) {}
    ~LeptonicaRun() override { pixDestroy(&pix_); }

protected:
    // Takes ownership of the result and destroys it. A null result from a failed call yields 0.
    static std::uint8_t finish(PIX* result) {
        const std::uint8_t byte =
            result != nullptr ? static_cast<std::uint8_t>(pixGetData(result)[0]) : 0;
        pixDestroy(&result);
        return byte;
    }
    PIX* pix_;
};

class LeptonicaOtsu : public LeptonicaRun {
public:
    using LeptonicaRun::LeptonicaRun;
    std::uint8_t run() override {
        PIX* thresholds = nullptr;
        PIX* result = nullptr;
        // Tiles as large as the page give a single global threshold, and the zeros switch off
        // smoothing and score adjustment.
        pixOtsuAdaptiveThreshold(pix_, pixGetWidth(pix_), pixGetHeight(pix_), 0, 0, 0.0f,
                                 &thresholds, &result);
        pixDestroy(&thresholds);
        return finish(result);
    }
};

class LeptonicaSauvola : public LeptonicaRun {
public:
    // Leptonica takes the half width and spans 2 * half + 1 pixels, so 23 becomes 11 and covers 23
    // again, the same window as the OpenCV peers.
    LeptonicaSauvola(const GrayPage& page)
        : LeptonicaRun(page), half_(peerWindowSize(page.dotsPerInch) / 2) {}
    std::uint8_t run() override {
        PIX* result = nullptr;
        pixSauvolaBinarize(pix_, half_, 0.34f, 1, nullptr, nullptr, nullptr, &result);
        return finish(result);
    }

private:
    std::int32_t half_;
};
#endif

template <typename Run>
Peer peer(const char* name) {
    // The object is built when the factory is called, not when the list is made, so the cost of
    // the page copy falls into preparation.
    return {name, [](const GrayPage& page) -> std::unique_ptr<PeerRun> {
                return std::make_unique<Run>(page);
            }};
}

}  // namespace

void streamFloor(const std::uint8_t* gray, std::int32_t grayStride, std::int32_t width,
                 std::int32_t height, std::uint8_t* bits, std::int32_t bitStride) {
#if defined(TMW_BENCH_X86)
    if (__builtin_cpu_supports("avx2")) {
        streamFloorAvx2(gray, grayStride, width, height, bits, bitStride);
    } else {
        streamFloorSse2(gray, grayStride, width, height, bits, bitStride);
    }
#else
    for (std::int32_t y = 0; y < height; ++y) {
        streamRowTail(gray + static_cast<std::ptrdiff_t>(y) * grayStride, 0, width,
                      bits + static_cast<std::ptrdiff_t>(y) * bitStride);
    }
#endif
}

std::vector<Peer> availablePeers() {
    std::vector<Peer> peers;
#if defined(TMW_BENCH_OPENCV)
    cv::setNumThreads(0);  // single-threaded, like the library
    peers.push_back(peer<OpenCvOtsuPack>("opencv/otsu+pack"));
    peers.push_back(peer<OpenCvAdaptiveMean>("opencv/adaptive-mean"));
#if defined(TMW_BENCH_OPENCV_XIMGPROC)
    peers.push_back(peer<OpenCvSauvola>("opencv/sauvola"));
#endif
#endif
#if defined(TMW_BENCH_LEPTONICA)
    // Applies to the whole process and keeps messages below error level from being printed during
    // timed runs.
    setMsgSeverity(L_SEVERITY_ERROR);
    peers.push_back(peer<LeptonicaOtsu>("leptonica/otsu-one-tile"));
    peers.push_back(peer<LeptonicaSauvola>("leptonica/sauvola"));
#endif
    return peers;
}

}  // namespace tmwbench
