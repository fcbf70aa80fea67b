#pragma once

// A reply that is valid only during the call that asked for it. The asking code opens a scope
// around the call and hands out context() as the reply context; the replying code finds the
// state again with live(). Once the call has returned the context names nothing, so a late
// reply is refused by comparing numbers, never by following a pointer into a frame that is gone.

#include <cstdint>

namespace quorvel::lib {

class ReplyScope {
public:
    explicit ReplyScope(void *state) : state_(state), token_(++next_token), outer_(top) { top = this; }
    ~ReplyScope() { top = outer_; }
    ReplyScope(const ReplyScope &) = delete;
    ReplyScope &operator=(const ReplyScope &) = delete;

    void *context() const { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(token_)); }
    // The state of the open scope this context names, innermost first; null when it is closed.
    static void *live(const void *context) {
        const auto token = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(context));
        for (const ReplyScope *s = top; s; s = s->outer_)
            if (s->token_ == token) return s->state_;
        return nullptr;
    }

private:
    void *state_;
    std::uint64_t token_;
    const ReplyScope *outer_;
    static inline thread_local const ReplyScope *top = nullptr;
    static inline thread_local std::uint64_t next_token = 0;
};

} // namespace quorvel::lib
