// Exits 0 when the optimised orbit_pixels build can run here with fused
// multiply-add instructions in it. Otherwise it says why not and exits 77,
// so that the comparison is reported as skipped rather than passed.

#include <cstdio>

int main() {
#if !OPTIMISED_WITH_FMA
  std::puts(
      "SKIP: the compiler builds no FMA code for this target, so a contracted build "
      "would look the same as an uncontracted one");
  return 77;
#elif defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("fma")) return 0;
  std::puts("SKIP: this processor has no FMA instructions to run the optimised build with");
  return 77;
#else
  return 0;
#endif
}
