/*
 * Switches secure input on and off through two replaceable operations, comparing the wanted state
 * with the current one first.
 */
#include "Vesk/SecureKeyboardEntry.h"

#include "Vesk/Platform/SecureInput.h"

namespace vesk {

SecureKeyboardEntry::SecureKeyboardEntry(Operation enable, Operation disable)
    : enable_(enable ? std::move(enable) : Operation(SecureInput::enable)),
      disable_(disable ? std::move(disable) : Operation(SecureInput::disable)) {}

SecureKeyboardEntry::~SecureKeyboardEntry() {
    if (isEnabled_) (void)disable_();
}

std::int32_t SecureKeyboardEntry::updateEligibility(bool eligible) {
    const bool want = eligible && requested;
    if (want == isEnabled_) {
        lastError_.reset();
        return 0;
    }
    const std::int32_t status = want ? enable_() : disable_();
    if (status != 0) {
        lastError_ = status;
        return status;
    }
    // Reached only after success. A failed disable leaves the state on, so a later update or the
    // destructor tries again.
    isEnabled_ = want;
    lastError_.reset();
    return 0;
}

} // namespace vesk
