#pragma once

// Secure keyboard entry: on only while the user asks for it and a terminal has the keyboard in
// the key window of the active application. The one caller of the enable and disable
// operations, which it calls only to change state, so the system's request count stays at 0
// or 1. The request is not stored: every launch starts with it off. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>

namespace vesk {

class SecureKeyboardEntry {
public:
    using Operation = std::function<std::int32_t()>;

    // Empty operations mean the platform's (an X keyboard grab).
    explicit SecureKeyboardEntry(Operation enable = {}, Operation disable = {});
    // Turns secure input off when this controller left it on.
    ~SecureKeyboardEntry();
    SecureKeyboardEntry(const SecureKeyboardEntry &) = delete;
    SecureKeyboardEntry &operator=(const SecureKeyboardEntry &) = delete;

    // Applies "requested and eligible": 0 on success or when nothing changes, else the failed
    // transition's status (kept in `lastError`; the next update that still wants it retries).
    std::int32_t updateEligibility(bool eligible);

    bool requested = false;
    bool isEnabled() const { return isEnabled_; }
    const std::optional<std::int32_t> &lastError() const { return lastError_; }

private:
    Operation enable_;
    Operation disable_;
    bool isEnabled_ = false;
    std::optional<std::int32_t> lastError_;
};

} // namespace vesk
