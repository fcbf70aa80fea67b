#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

namespace quorvel {

// The named failures engine operations return as values. A module whose operations have a
// richer set of failures (the row copy errors, parsing errors) declares its own enum.
enum class Error {
    OutOfMemory,
    OutOfSpace,
    NeedsRehash,
};

constexpr std::string_view errorName(Error e) {
    switch (e) {
    case Error::OutOfMemory: return "OutOfMemory";
    case Error::OutOfSpace: return "OutOfSpace";
    case Error::NeedsRehash: return "NeedsRehash";
    }
    return "Unknown";
}

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 180000
// libc++ before 18 keeps std::expected's has-value flag in the value's tail padding, and the
// copy of a trivially copyable value (a Pin, a Selection) writes that padding over the flag
// just set, so a success reads as a failure. An error slot as large as the value leaves the
// union no padding to share; it converts to and from Error, so callers never see it.
template <typename T>
struct ErrorSlot {
    constexpr ErrorSlot(Error e) : error(e) {}
    constexpr operator Error() const { return error; }

    alignas(alignof(T) > alignof(Error) ? alignof(T) : alignof(Error)) Error error;
    std::byte padding[sizeof(T) > sizeof(Error) ? sizeof(T) - sizeof(Error) : 1]{};
};

template <typename T>
struct ResultOf {
    using type = std::expected<T, ErrorSlot<T>>;
};
template <>
struct ResultOf<void> {
    using type = std::expected<void, Error>;
};
template <typename T>
using Result = typename ResultOf<T>::type;

// The same for a module's own error enum.
template <typename T, typename E>
struct ErrorSlotFor {
    constexpr ErrorSlotFor(E e) : error(e) {}
    template <typename U>
    constexpr ErrorSlotFor(ErrorSlotFor<U, E> other) : error(other.error) {}
    constexpr operator E() const { return error; }

    alignas(alignof(T) > alignof(E) ? alignof(T) : alignof(E)) E error;
    std::byte padding[sizeof(T) > sizeof(E) ? sizeof(T) - sizeof(E) : 1]{};
};
template <typename T, typename E>
struct ExpectedOf {
    using type = std::expected<T, ErrorSlotFor<T, E>>;
};
template <typename E>
struct ExpectedOf<void, E> {
    using type = std::expected<void, E>;
};
template <typename T, typename E>
using Expected = typename ExpectedOf<T, E>::type;
#else
template <typename T>
using Result = std::expected<T, Error>;
template <typename T, typename E>
using Expected = std::expected<T, E>;
#endif

// Shorthand for the failing side of a Result.
constexpr std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(e); }

} // namespace quorvel
