#include "base/atomicops.h"

#include "gtest/gtest.h"

namespace {

// Leaf-1 EAX for a family and model as the processor reports them: values
// from 15 up are split into base and extended fields.
uint32_t Leaf1Eax(uint32_t family, uint32_t model) {
  uint32_t base_family = family < 15 ? family : 15;
  uint32_t ext_family = family < 15 ? 0 : family - 15;
  return (ext_family << 20) | ((model >> 4) << 16) | (base_family << 8) |
         ((model & 0xf) << 4);
}

TEST(ProcessorProbeTest, AmdLockBarrierBug) {
  struct Case {
    const char* vendor;
    uint32_t eax;
    bool bug;
  } cases[] = {
      {"AuthenticAMD", Leaf1Eax(15, 32), true},
      {"AuthenticAMD", Leaf1Eax(15, 47), true},
      {"AuthenticAMD", Leaf1Eax(15, 63), true},
      {"AuthenticAMD", Leaf1Eax(15, 31), false},
      {"AuthenticAMD", Leaf1Eax(15, 64), false},
      {"AuthenticAMD", Leaf1Eax(16, 32), false},  // extended family counts
      {"AuthenticAMD", Leaf1Eax(15, 2), false},
      // Below family 15 the extended model bits are not part of the model.
      {"AuthenticAMD", (2u << 16) | (14u << 8), false},
      {"GenuineIntel", Leaf1Eax(15, 32), false},
      {"AuthenticAMX", Leaf1Eax(15, 32), false},
  };
  for (const Case& c : cases) {
    AtomicOps_x86CPUFeatureStruct f =
        AtomicOps_ComputeX86CPUFeatures(c.vendor, c.eax, 0);
    EXPECT_EQ(c.bug, f.has_amd_lock_mb_bug) << c.vendor << " " << c.eax;
    EXPECT_FALSE(f.has_sse2);
  }
  EXPECT_TRUE(
      AtomicOps_ComputeX86CPUFeatures("GenuineIntel", 0, 1u << 26).has_sse2);
  EXPECT_FALSE(AtomicOps_ComputeX86CPUFeatures("GenuineIntel", 0,
                                               ~(1u << 26))
                   .has_sse2);
}

TEST(ProcessorProbeTest, RanAtLoad) {
  // Every x86-64 processor has SSE2, so the probe must have found it.
  EXPECT_TRUE(AtomicOps_CPUFeatures().has_sse2);
}

TEST(AtomicOpsTest, WordOperations) {
  using namespace base::subtle;
  volatile AtomicWord word = 5;
  EXPECT_EQ(5, NoBarrier_CompareAndSwap(&word, 4, 9));
  EXPECT_EQ(5, NoBarrier_Load(&word));
  EXPECT_EQ(5, Acquire_CompareAndSwap(&word, 5, 7));
  EXPECT_EQ(7, NoBarrier_Load(&word));
  EXPECT_EQ(7, NoBarrier_AtomicExchange(&word, -1));
  Release_Store(&word, 11);
  EXPECT_EQ(11, Acquire_Load(&word));
}

}  // namespace
