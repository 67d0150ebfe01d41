// Element-wise loops on the hot path may carry TOPBIN_VECTOR_CLONES: on
// x86-64 the compiler then builds a second version for AVX2 as well as the
// baseline one, and the loader picks the one the processor supports.  Both
// versions evaluate the same operations in the same order (no fused
// multiply-add), so they give the same bits.
#pragma once

//
// TOPBIN_WIDE_VECTOR_CLONES adds an AVX-512 version, for loops over data that
// sit in the processor's caches and do several operations per value: the
// decoding of packed codes (a density-4 run a fifth faster), the fold, the
// normalisation and the search for negative zeros (5 to 25 % faster each,
// bench/fold_bench).
// The sanitizers instrument the loader's resolver of the versions, which runs
// before they are set up: their builds keep the baseline version only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define TOPBIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define TOPBIN_WIDE_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define TOPBIN_VECTOR_CLONES
#define TOPBIN_WIDE_VECTOR_CLONES
#endif
