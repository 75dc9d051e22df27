// Sine, cosine and tangent of small angles in fixed point, computed with
// integers only, so that every platform turns a page by the same amounts.
#pragma once

#include <cstdint>

namespace tmwclean {

// The step of every angle of the stage: 0.05 degree.
constexpr std::int32_t kAngleStepMillidegrees = 50;

// One bit of 2^30 stands for 1.
constexpr std::int32_t kTrigShift = 30;

struct FixedTrig {
    std::int64_t sine = 0;     // sin(angle) * 2^30, rounded
    std::int64_t cosine = 0;   // cos(angle) * 2^30, rounded
    std::int64_t tangent = 0;  // tan(angle) * 2^30, rounded
};

// sin, cos and tan of `steps` * 0.05 degree, |steps| <= 900 (45 degrees),
// from Taylor series evaluated in 2^-30 units; exact to a few units of 2^-30.
FixedTrig fixedTrig(std::int32_t steps);

// Rounds a / 2^shift to the nearest integer, halves away from zero, so that
// opposite angles give opposite results.
inline std::int64_t roundShift(std::int64_t a, int shift) {
    const std::int64_t half = std::int64_t{1} << (shift - 1);
    return a >= 0 ? (a + half) >> shift : -((-a + half) >> shift);
}

}  // namespace tmwclean
