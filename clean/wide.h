// The second, wider form of the stage's hottest loops: on x86-64, the same
// C++ compiled for AVX2 (twice the vector lanes of the baseline), picked at
// run time. The loops are integer arithmetic, so both forms give the same
// bytes; the tests hold each form against a plain one.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define TMWCLEAN_WIDE 1
#define TMWCLEAN_WIDE_TARGET __attribute__((target("avx2")))
#endif

// The loops' functions, made part of each form that calls them.
#if defined(__GNUC__)
#define TMWCLEAN_INLINE inline __attribute__((always_inline))
#else
#define TMWCLEAN_INLINE inline
#endif

namespace tmwclean {

// Whether this processor runs the wide form.
inline bool wideLoopsAvailable() {
#if defined(TMWCLEAN_WIDE)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}  // namespace tmwclean
