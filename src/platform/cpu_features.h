#pragma once

namespace quillon {

// True when the processor has AES instructions (AES-NI on x86, the crypto extension on ARMv8),
// which make AES-GCM cheaper than any cipher computed in plain code.
bool has_aes_instructions();

}  // namespace quillon
