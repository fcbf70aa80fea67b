/*
 * Collects log records in two parallel vectors, so the same index gives a record's text in one and
 * its level in the other. The static callback finds its object through the pointer registered with
 * the sink, which a copy or move would leave pointing at the wrong object.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log.h"

namespace vesk::test {

// Installs the engine's log sink while it lives and collects each record as "scope: text".
class CapturedLog {
public:
    CapturedLog() { quorvel::log::setSink(&CapturedLog::sink, this); }
    // Unregisters before the vectors are destroyed, so no later record reaches a dead object.
    ~CapturedLog() { quorvel::log::setSink(nullptr, nullptr); }
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;

    const std::vector<std::string> &lines() const { return lines_; }
    const std::vector<std::uint32_t> &levels() const { return levels_; }

private:
    static void sink(void *self, std::uint32_t level, std::string_view scope, std::string_view text) {
        auto *log = static_cast<CapturedLog *>(self);
        log->lines_.push_back(std::string(scope) + ": " + std::string(text));
        log->levels_.push_back(level);
    }
    std::vector<std::string> lines_;
    std::vector<std::uint32_t> levels_;
};

} // namespace vesk::test
