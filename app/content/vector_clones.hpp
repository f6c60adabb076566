#pragma once
// VECTOR_CLONES marks a hot loop to be compiled twice, for AVX2 and for the
// baseline processor, the copy picked once at start-up (an ifunc). Plain
// multiplications and additions either way, so the results are the same.
//
// ThreadSanitizer instruments the picking function itself, which runs before
// its runtime is set up and crashes: its builds take the baseline copy only.

#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if !__has_feature(thread_sanitizer)
#define VTRV_HAS_VECTOR_CLONES 1
#endif
#else
#define VTRV_HAS_VECTOR_CLONES 1
#endif
#endif

#ifdef VTRV_HAS_VECTOR_CLONES
#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VECTOR_CLONES
#endif
