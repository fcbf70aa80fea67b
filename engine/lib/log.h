#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "lib/error.h"

namespace quorvel::log {

enum class Level : std::uint32_t { err = 0, warn = 1, info = 2 };

// The process-wide sink. While it is empty nothing is formatted.
using Sink = void (*)(void *user_data, std::uint32_t level, std::string_view scope, std::string_view text);
void setSink(Sink sink, void *user_data);
bool enabled();

// A message is built in a 2048-byte buffer; a longer one reaches the sink in several calls.
class Record {
public:
    Record(Level level, std::string_view scope) : level_(level), scope_(scope) {}
    ~Record() { flush(); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;

    void append(std::string_view text);
    void append(char c) { append(std::string_view(&c, 1)); }
    void appendSigned(std::int64_t value);
    void appendUnsigned(std::uint64_t value);
    void appendHex(std::uint64_t value);

private:
    void flush();
    static constexpr std::size_t capacity = 2048;
    Level level_;
    std::string_view scope_;
    std::size_t used_ = 0;
    char buffer_[capacity];
};

// How one piece of a message is written: text as is, numbers in decimal, an Error as
// "error.Name" (as "err=" lines expect).
inline void put(Record &r, std::string_view s) { r.append(s); }
inline void put(Record &r, const char *s) { r.append(std::string_view(s)); }
inline void put(Record &r, char c) { r.append(c); }
inline void put(Record &r, bool b) { r.append(b ? "true" : "false"); }
inline void put(Record &r, Error e) {
    r.append("error.");
    r.append(errorName(e));
}
template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void put(Record &r, T value) {
    if constexpr (std::is_signed_v<T>)
        r.appendSigned(value);
    else
        r.appendUnsigned(value);
}

template <typename... Parts>
void write(Level level, std::string_view scope, const Parts &...parts) {
    if (!enabled()) return;
    Record record(level, scope);
    (put(record, parts), ...);
}

template <typename... Parts>
void err(std::string_view scope, const Parts &...parts) { write(Level::err, scope, parts...); }
template <typename... Parts>
void warn(std::string_view scope, const Parts &...parts) { write(Level::warn, scope, parts...); }
template <typename... Parts>
void info(std::string_view scope, const Parts &...parts) { write(Level::info, scope, parts...); }

} // namespace quorvel::log
