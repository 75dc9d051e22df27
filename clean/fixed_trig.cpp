#include "clean/fixed_trig.h"

namespace tmwclean {
namespace {

constexpr std::int64_t kOne = std::int64_t{1} << kTrigShift;
// pi * 2^30, rounded.
constexpr std::int64_t kPiQ30 = 3373259426;

// a * b in 2^-30 units, both below 2^31 in magnitude.
std::int64_t mul(std::int64_t a, std::int64_t b) { return roundShift(a * b, kTrigShift); }

}  // namespace

FixedTrig fixedTrig(std::int32_t steps) {
    const bool negative = steps < 0;
    const std::int64_t magnitude = negative ? -std::int64_t{steps} : steps;
    // The angle in radians, 2^-30 units: steps * pi / 3600, rounded.
    const std::int64_t x = (magnitude * kPiQ30 + 1800) / 3600;
    const std::int64_t x2 = mul(x, x);
    // Horner forms of the series up to x^11 and x^10: below 45 degrees the
    // first term left out is a few units of 2^-30.
    // sin x = x (1 - x^2/6 (1 - x^2/20 (1 - x^2/42 (1 - x^2/72 (1 - x^2/110)))))
    std::int64_t sinTerm = kOne - mul(x2, kOne) / 110;
    sinTerm = kOne - mul(x2, sinTerm) / 72;
    sinTerm = kOne - mul(x2, sinTerm) / 42;
    sinTerm = kOne - mul(x2, sinTerm) / 20;
    sinTerm = kOne - mul(x2, sinTerm) / 6;
    const std::int64_t sine = mul(x, sinTerm);
    // cos x = 1 - x^2/2 (1 - x^2/12 (1 - x^2/30 (1 - x^2/56 (1 - x^2/90))))
    std::int64_t cosTerm = kOne - mul(x2, kOne) / 90;
    cosTerm = kOne - mul(x2, cosTerm) / 56;
    cosTerm = kOne - mul(x2, cosTerm) / 30;
    cosTerm = kOne - mul(x2, cosTerm) / 12;
    const std::int64_t cosine = kOne - mul(x2, cosTerm) / 2;
    const std::int64_t tangent = ((sine << kTrigShift) + cosine / 2) / cosine;
    FixedTrig trig;
    trig.sine = negative ? -sine : sine;
    trig.cosine = cosine;
    trig.tangent = negative ? -tangent : tangent;
    return trig;
}

}  // namespace tmwclean
