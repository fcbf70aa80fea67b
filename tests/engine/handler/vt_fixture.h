/*
 * Drives a terminal through its C calls, so that a test writes bytes and then checks either the
 * recorded effects or the engine state behind the handle. The object's address is registered as
 * userdata, and the static callbacks cast it back to reach the fields. Log lines take a separate
 * path, through a sink that belongs to no handle, so a collector must be alive before the bytes
 * are written.
 */
#pragma once

// A terminal handle made through the engine interface, with every effect the tests look at
// recorded: replies, bells, render holds, titles and resets.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/log.h"
#include "quorvel.h"
#include "support/screen_text.h"
#include "terminal/c/terminal.h"

namespace vesk::test {

struct Vt {
    QuorvelTerminal *handle = nullptr;
    std::string replies;
    int bells = 0;
    std::vector<bool> holds;
    int titles = 0;
    int resets = 0;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> resize_requests;
    std::vector<QuorvelProgressReport> progress;
    // While this is false, onSize declines the query and leaves the output untouched; a test fills
    // size and sets this to have it answered.
    bool has_size = false;
    QuorvelSizeReport size{};

    Vt(std::uint16_t cols, std::uint16_t rows) {
        // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor
        // cannot use it.
        EXPECT_EQ(quorvel_terminal_new(nullptr, &handle, cols, rows), QUORVEL_SUCCESS);
        set(QUORVEL_TERMINAL_OPT_USERDATA, this);
        set(QUORVEL_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void *>(&Vt::onWrite));
        set(QUORVEL_TERMINAL_OPT_BELL, reinterpret_cast<const void *>(&Vt::onBell));
        set(QUORVEL_TERMINAL_OPT_RENDER_HOLD, reinterpret_cast<const void *>(&Vt::onHold));
        set(QUORVEL_TERMINAL_OPT_TITLE_CHANGED, reinterpret_cast<const void *>(&Vt::onTitle));
        set(QUORVEL_TERMINAL_OPT_RESET, reinterpret_cast<const void *>(&Vt::onReset));
        set(QUORVEL_TERMINAL_OPT_RESIZE_WINDOW, reinterpret_cast<const void *>(&Vt::onResizeWindow));
        set(QUORVEL_TERMINAL_OPT_PROGRESS_REPORT, reinterpret_cast<const void *>(&Vt::onProgress));
        set(QUORVEL_TERMINAL_OPT_SIZE, reinterpret_cast<const void *>(&Vt::onSize));
    }
    ~Vt() { quorvel_terminal_free(handle); }
    // A copy would free the same handle twice, and the callbacks would still record into the first
    // object.
    Vt(const Vt &) = delete;
    Vt &operator=(const Vt &) = delete;

    // Callbacks and userdata are passed as the pointer value itself, not as the address of a
    // variable holding it.
    void set(std::uint32_t option, const void *value) {
        EXPECT_EQ(quorvel_terminal_set(handle, option, value), QUORVEL_SUCCESS) << "option " << option;
    }
    void write(std::string_view bytes) {
        quorvel_terminal_vt_write(handle, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }

    quorvel::terminal::Terminal &t() { return *handle->terminal; }
    quorvel::screen::Screen &s() { return t().screen(); }
    const quorvel::screen::Screen::Cursor &cursor() { return s().cursor; }
    std::vector<std::string> rows() { return screen_text::active(s()); }
    std::string text() { return screen_text::joined(s()); }
    bool mode(quorvel::modes::Mode m) { return t().modes.get(m); }

private:
    static Vt &self(void *userdata) { return *static_cast<Vt *>(userdata); }
    // Replies run together in one string; appending by length keeps any zero bytes.
    static void onWrite(QuorvelTerminal *, void *u, const std::uint8_t *data, std::size_t len) {
        self(u).replies.append(reinterpret_cast<const char *>(data), len);
    }
    static void onBell(QuorvelTerminal *, void *u) { ++self(u).bells; }
    static void onHold(QuorvelTerminal *, void *u, bool holding) { self(u).holds.push_back(holding); }
    static void onTitle(QuorvelTerminal *, void *u) { ++self(u).titles; }
    static void onReset(QuorvelTerminal *, void *u) { ++self(u).resets; }
    // Stored rows first, the reverse of the constructor's order: a request for 24 rows and 80
    // columns becomes {24, 80}.
    static void onResizeWindow(QuorvelTerminal *, void *u, const QuorvelResizeWindow *r) {
        self(u).resize_requests.emplace_back(r->rows, r->columns);
    }
    static void onProgress(QuorvelTerminal *, void *u, const QuorvelProgressReport *r) {
        self(u).progress.push_back(*r);
    }
    static bool onSize(QuorvelTerminal *, void *u, QuorvelSizeReport *out) {
        if (!self(u).has_size) return false;
        *out = self(u).size;
        return true;
    }
};

// Collects the log lines written while it lives, as "level scope: text".
class LogLines {
public:
    LogLines() { quorvel::log::setSink(&LogLines::sink, this); }
    // Clears the sink instead of restoring an earlier one, so collectors must not overlap.
    ~LogLines() { quorvel::log::setSink(nullptr, nullptr); }
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;

    std::vector<std::string> lines;

private:
    static void sink(void *self, std::uint32_t level, std::string_view scope, std::string_view text) {
        // Level 1 gives "warn"; a level of 3 or more falls back to "err", which keeps the index in
        // range.
        static constexpr const char *levels[] = {"err", "warn", "info"};
        static_cast<LogLines *>(self)->lines.push_back(std::string(levels[level < 3 ? level : 0]) + " " +
                                                       std::string(scope) + ": " + std::string(text));
    }
};

} // namespace vesk::test
