// What the processor that runs the program can do, for the kernels that are built for more than
// every x86-64 has (internal to the core). The one place that asks the processor.
//
// WORDCOUNT_AVX2_KERNELS is defined where the compiler can build a function for AVX2 alone (a
// function target), so that such a kernel is in the program and runs only where HasAvx2() says
// so: the program still runs on any x86-64.

#ifndef WORDCOUNT_BASE_CPU_H_
#define WORDCOUNT_BASE_CPU_H_

#if defined(__x86_64__) && defined(__GNUC__)
#define WORDCOUNT_AVX2_KERNELS 1
#endif

namespace wordcount::internal {

// Whether the processor has AVX2: asked once. Never fails; any thread.
inline bool HasAvx2() {
#if defined(WORDCOUNT_AVX2_KERNELS)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace wordcount::internal

#endif  // WORDCOUNT_BASE_CPU_H_
