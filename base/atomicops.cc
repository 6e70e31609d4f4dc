#include "base/atomicops.h"

#include <cpuid.h>
#include <string.h>

// Hidden: only the library's own code reads the record directly.
__attribute__((visibility("hidden")))
AtomicOps_x86CPUFeatureStruct AtomicOps_Internalx86CPUFeatures = {false, false};

const AtomicOps_x86CPUFeatureStruct& AtomicOps_CPUFeatures() {
  return AtomicOps_Internalx86CPUFeatures;
}

AtomicOps_x86CPUFeatureStruct AtomicOps_ComputeX86CPUFeatures(
    const char vendor[12], uint32_t leaf1_eax, uint32_t leaf1_edx) {
  uint32_t family = (leaf1_eax >> 8) & 0xf;
  uint32_t model = (leaf1_eax >> 4) & 0xf;
  if (family == 0xf) {
    family += (leaf1_eax >> 20) & 0xff;
    model += ((leaf1_eax >> 16) & 0xf) << 4;
  }
  AtomicOps_x86CPUFeatureStruct features;
  // Opteron Rev E (family 15, models 32-63) may reorder a load ahead of a
  // locked instruction.
  features.has_amd_lock_mb_bug = memcmp(vendor, "AuthenticAMD", 12) == 0 &&
                                 family == 15 && model >= 32 && model <= 63;
  features.has_sse2 = ((leaf1_edx >> 26) & 1) != 0;
  return features;
}

namespace {

void ProbeProcessor() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return;
  char vendor[12];
  // The vendor string is spread over EBX, EDX, ECX in that order.
  memcpy(vendor, &ebx, 4);
  memcpy(vendor + 4, &edx, 4);
  memcpy(vendor + 8, &ecx, 4);
  unsigned int max_leaf = eax;
  eax = ebx = ecx = edx = 0;
  if (max_leaf >= 1) __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  AtomicOps_Internalx86CPUFeatures =
      AtomicOps_ComputeX86CPUFeatures(vendor, eax, edx);
}

struct ProcessorProbe {
  ProcessorProbe() { ProbeProcessor(); }
};

ProcessorProbe processor_probe;

}  // namespace
