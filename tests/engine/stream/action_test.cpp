/*
 * Exercises action values, a stream whose handler fails on text, and the filter that logs an
 * unsupported sequence once. The action tests build values and read them back without a stream.
 * The failure test drives a real stream and compares both the recorded trace and the captured log.
 * The filter keeps its claimed keys in state shared by the whole program, so both filter tests
 * reset it before they begin and again when they finish; without that, one test's keys would use
 * up the next one's room.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "recorder.h"
#include "terminal/action.h"
#include "terminal/stream.h"

using quorvel::action::Tag;
using vesk::test::bytesOf;
using vesk::test::LogCapture;

namespace {

TEST(Action, TagsAreNumberedInTableOrderWithTheirLogNames) {
    const std::vector<std::pair<Tag, std::string>> samples = {
        {Tag::print, "print"},
        {Tag::print_slice, "print_slice"},
        {Tag::invoke_charset, "invoke_charset"},
        {Tag::cursor_pos, "cursor_pos"},
        {Tag::erase_line_right_unless_pending_wrap, "erase_line_right_unless_pending_wrap"},
        {Tag::set_mode, "set_mode"},
        {Tag::request_mode_unknown, "request_mode_unknown"},
        {Tag::kitty_keyboard_set_not, "kitty_keyboard_set_not"},
        {Tag::dcs_hook, "dcs_hook"},
        {Tag::apc_put_slice, "apc_put_slice"},
        {Tag::semantic_prompt, "semantic_prompt"},
        {Tag::dcs_put_slice, "dcs_put_slice"},
    };
    // Parallel to samples: numbers[i] belongs to samples[i], so cursor_pos at index 3 must be 19.
    // A tag inserted in the middle of the table shifts the ones after it and fails here.
    const std::vector<int> numbers = {0, 1, 10, 19, 29, 45, 50, 72, 73, 79, 94, 95};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(static_cast<int>(samples[i].first), numbers[i]) << samples[i].second;
        EXPECT_EQ(quorvel::action::tagName(samples[i].first), samples[i].second);
    }
    EXPECT_EQ(quorvel::action::tag_count, 96u);
    // The set drops duplicates, so its size reaches tag_count only if no two tags share a name.
    std::set<std::string_view> names(quorvel::action::tag_names.begin(), quorvel::action::tag_names.end());
    EXPECT_EQ(names.size(), quorvel::action::tag_count);
}

TEST(Action, PayloadRoundTrips) {
    using namespace quorvel::action;
    const auto a = Action::make<Tag::cursor_pos>({.row = 3, .col = 7});
    EXPECT_EQ(a.tag, Tag::cursor_pos);
    EXPECT_EQ(a.get<Tag::cursor_pos>().row, 3);
    EXPECT_EQ(a.get<Tag::cursor_pos>().col, 7);
    const auto b = Action::make<Tag::set_mode>(quorvel::modes::Mode::origin_relative);
    EXPECT_EQ(b.get<Tag::set_mode>(), quorvel::modes::Mode::origin_relative);
    const auto c = Action::make<Tag::invoke_charset>(
        {.bank = quorvel::charsets::Bank::GR, .charset = quorvel::charsets::Slot::G2, .locking = true});
    EXPECT_EQ(c.get<Tag::invoke_charset>().charset, quorvel::charsets::Slot::G2);
    // Reading a payload under the wrong tag must abort. The pattern is matched against the text of
    // the failed assertion, so rewording that condition breaks this line.
    EXPECT_DEATH((void)c.get<Tag::print>(), "tag == T");
}

// A handler whose print_slice runs out of memory, following the handler's error rule.
struct FailingPrints : vesk::test::Recorder {
    bool error = false;
    void vt(const quorvel::action::Action &action) {
        if (action.tag == Tag::print_slice) {
            // The failure ends here: it is flagged and logged, and the base recorder does not see
            // the slice, so no text shows up in the trace.
            error = true;
            quorvel::action::logFailure(action.tag, quorvel::Error::OutOfMemory);
            return;
        }
        Recorder::vt(action);
    }
};

TEST(Action, FailedPrintSliceIsLoggedAndTheBytesAfterItStillArrive) {
    LogCapture log;
    quorvel::stream::Stream<FailingPrints> stream;
    // BEL splits the text into two slices, ab and cd, and both fail, hence two equal log lines.
    // The literal is split after \x07 because c and d would otherwise be read as more hex digits.
    stream.nextSlice(bytesOf("ab\x07" "cd\x1B[2J"));
    EXPECT_TRUE(stream.handler.error);
    EXPECT_EQ(stream.handler.trace(), (std::vector<std::string>{"exec 07", "csi 2J"}));
    const std::string line = "warn stream_terminal: error handling VT action action=.print_slice err=error.OutOfMemory";
    EXPECT_EQ(log.lines, (std::vector<std::string>{line, line}));
}

TEST(UnsupportedOnce, SixteenKeysAreRememberedAndTheRestNeverLogged) {
    quorvel::stream::resetUnsupportedOnce();
    LogCapture log;
    // Twenty keys are offered twice. Keys 100 to 115 take the sixteen places and log on their
    // first call; 116 to 119 come too late and stay silent.
    for (std::uint16_t key = 100; key < 120; ++key)
        for (int again = 0; again < 2; ++again)
            quorvel::stream::logUnsupportedOnce(key, "key 0x", quorvel::stream::Hex{key});
    std::vector<std::string> expected;
    for (std::uint16_t key = 100; key < 116; ++key) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "warn stream: key 0x%x", key);
        expected.emplace_back(buf);
    }
    EXPECT_EQ(log.lines, expected);
    // Keys are shared by every message: a key already logged suppresses another text.
    quorvel::stream::logUnsupportedOnce(100, "another message");
    EXPECT_EQ(log.lines.size(), 16u);
    quorvel::stream::resetUnsupportedOnce();
}

TEST(UnsupportedOnce, RacingCallersClaimEachKeyOnce) {
    quorvel::stream::resetUnsupportedOnce();
    std::atomic<int> claims[32] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&claims] {
            for (std::uint16_t key = 0; key < 32; ++key)
                if (quorvel::stream::claimUnsupportedOnce(key)) ++claims[key];
        });
    // Joining first makes the counters final before they are read.
    for (auto &t : threads) t.join();
    int total = 0;
    for (auto &c : claims) {
        EXPECT_LE(c.load(), 1);
        total += c.load();
    }
    // Which sixteen of the 32 keys win depends on thread timing, so only the total and the limit
    // of one claim per key can be checked.
    EXPECT_EQ(total, 16);
    quorvel::stream::resetUnsupportedOnce();
}

} // namespace
