// Which vector forms this build compiles. x86-64 always has SSE2; the AVX2
// and AVX-512 forms are compiled with a per-function target and used only
// when the processor reports them at run time. Every aarch64 processor has Advanced
// SIMD (NEON). WebAssembly built with -msimd128 has its SIMD forms (a module
// either validates with them or not at all). Other processors build the
// plain forms alone.
#pragma once

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define TMW_HAVE_SSE2 1
// GCC for 64-bit Windows does not align the stack for 32-byte spills
// (its AVX code may fault there), so Windows builds with GCC stop at SSE2.
#if !defined(_WIN32) || defined(__clang__)
#define TMW_HAVE_AVX2 1
// AVX-512 (F, BW, VL), the level of current server processors, under the
// same per-function scheme as AVX2.
#define TMW_HAVE_AVX512 1
#endif
#endif

#if defined(__aarch64__) && defined(__GNUC__)
#define TMW_HAVE_NEON 1
#endif

#if defined(__wasm_simd128__)
#define TMW_HAVE_WASM_SIMD 1
#endif

#if defined(TMW_HAVE_AVX2)
#define TMW_TARGET_AVX2 __attribute__((target("avx2")))
#endif

// The bit counts (POPCNT, LZCNT) and bit manipulations (BMI1, BMI2: shifts
// by a register other than CL, and-not) of the AVX2 level's processors, and
// the population count alone, which nearly every processor of the SSE2
// level has (all checked at run time).
#if defined(TMW_HAVE_AVX2)
#define TMW_TARGET_BIT_COUNTS __attribute__((target("popcnt,lzcnt,bmi,bmi2")))
#define TMW_TARGET_POPCOUNT __attribute__((target("popcnt")))
#endif

#if defined(TMW_HAVE_AVX512)
#define TMW_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#endif

// Plain loops shared by every level are inlined into each level's entry
// point, so that the compiler vectorises them in that level's width.
#if defined(__GNUC__)
#define TMW_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define TMW_ALWAYS_INLINE inline
#endif
