// The fast form of the labeling scan kernel. It takes the arguments of
// CABitmap::labelBand and gives the same provisional labels (their number,
// order and component numbers in the label table), the same component
// count, band end and resume row, and provisional boxes whose union over
// each component is the same bounding box; the single provisional boxes are
// widened eagerly and may differ from the plain kernel's lazily widened
// ones. The raster is unchanged afterwards. rowCopies is not used; labelRows
// must hold fastLabelRowsSize(stride) entries (the runs of two rows with
// their labels), which is more than the plain kernel's 2 x 8 x (stride + 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/ca_bitmap.h"
#include "common/kernel_level.h"
#include "common/simd.h"

namespace tmw {

// The labeling kernel of a conversion's kernel level: the plain form for the
// plain level (the reference, and what TMW_KERNEL_LEVEL=plain selects), the
// fast form otherwise: compiled with the x86 bit counts at the AVX2 and
// AVX-512 levels, with the population count at the SSE2 level (the driver
// runs the portable form on a processor without it), portable at the
// others.
inline LabelKernel labelKernelFor(KernelLevel level) {
    if (level == KernelLevel::plain) return LabelKernel::plain;
#if defined(TMW_HAVE_AVX2)
    if (level == KernelLevel::avx2 || level == KernelLevel::avx512)
        return LabelKernel::fastBitCounts;
    if (level == KernelLevel::sse2) return LabelKernel::fastPopcount;
#endif
    return LabelKernel::fast;
}

// The layout labelBandFast gives the label rows (16-bit entries): from the
// first 8-byte boundary, a run list (first column, last column, label and
// whether the label is new, per run) for each of two rows, with slack for
// writes four at a time, and a blank row's one run; then the words of two
// rows and of a blank row (a row's words with one to spare): pixels, run
// starts, run ends with counts (two words each).
inline std::size_t fastRunListSize(std::int32_t stride) {
    return 4 * static_cast<std::size_t>(stride) + 8;
}
inline std::size_t fastWordArraySize(std::int32_t stride) {
    return static_cast<std::size_t>(stride) / 8 + 3;
}
inline std::size_t fastLabelRowsSize(std::int32_t stride) {
    return 3 + 4 * (2 * fastRunListSize(stride) + 1) + 11 * 4 * fastWordArraySize(stride);
}

std::int32_t labelBandFast(CABitmap& bitmap, const BoxRect& area, std::int32_t& resumeRow,
                           const BandBuffers& buffers, BandCounts& counts);

#if defined(TMW_HAVE_AVX2)
// The same compiled with the population count (POPCNT), and with it, the
// leading-zero count (LZCNT) and BMI1 and BMI2 of the AVX2 level's
// processors.
std::int32_t labelBandFastPopcount(CABitmap& bitmap, const BoxRect& area, std::int32_t& resumeRow,
                                   const BandBuffers& buffers, BandCounts& counts);
std::int32_t labelBandFastBitCounts(CABitmap& bitmap, const BoxRect& area, std::int32_t& resumeRow,
                                    const BandBuffers& buffers, BandCounts& counts);
#endif

using LabelBandFunction = std::int32_t (*)(CABitmap&, const BoxRect&, std::int32_t&,
                                           const BandBuffers&, BandCounts&);

// The scan kernel of a form (CABitmap::labelBand for the plain one), or null
// when this build or processor lacks the form.
LabelBandFunction labelBandFunction(LabelKernel kernel);

}  // namespace tmw
