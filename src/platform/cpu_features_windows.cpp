/*
 * Detects AES instructions at run time: CPUID leaf 1 on x86, the system's processor-feature query
 * on ARM64, and false elsewhere.
 */
#include "platform/cpu_features.h"

#include <windows.h>

#if defined(_M_X64) || defined(_M_IX86)
#include <intrin.h>
#endif

namespace quillon {

bool has_aes_instructions() {
#if defined(_M_X64) || defined(_M_IX86)
    int info[4] = {};
    // Leaf 1 returns the feature flags; ECX is info[2].
    __cpuid(info, 1);
    return (info[2] & (1 << 25)) != 0;  // ECX bit 25: AES-NI
#elif defined(_M_ARM64)
    return IsProcessorFeaturePresent(PF_ARM_V8_CRYPTO_INSTRUCTIONS_AVAILABLE) != 0;
#else
    return false;
#endif
}

}  // namespace quillon
