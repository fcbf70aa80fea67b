/*
 * Exercises a terminal through creation, full reset, screen switching and cursor save and restore,
 * checking its state after each step. Most tests put the terminal into a known state through the
 * fixture, make one call and then compare fields, screen text and the structural check `sound()`.
 * Tests about memory pass one `FailingAllocator` for both the terminal and its pages, so its
 * counters cover both. Such an allocator is armed after the setup and must outlive the terminal,
 * since the last check is that no block is left.
 */
#include <gtest/gtest.h>

#include "support/failing_allocator.h"
#include "terminal_fixture.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using terminal::Terminal;
using Key = screen::ScreenSet::Key;
using modes::Mode;

// --- creation ---

TEST(TerminalInit, ZeroSizeIsInvalidAndAllocatesNothing) {
    // Each pair has one zero dimension, so columns and rows are rejected independently of each
    // other.
    for (auto [cols, rows] : {std::pair<std::uint16_t, std::uint16_t>{0, 24}, {80, 0}}) {
        FailingAllocator alloc;
        Terminal t;
        // The same allocator goes in twice, once for the terminal and once for page memory, so a
        // call count of zero rules out requests from either side.
        auto made = Terminal::init(t, {}, alloc.allocator(), terminalOptions(cols, rows, alloc.allocator()));
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), terminal::InitError::InvalidValue);
        EXPECT_EQ(alloc.calls(), 0u);
    }
}

TEST(TerminalInit, EngineDefaults) {
    TestTerminal tt(80, 24);
    Terminal &t = tt.t;
    EXPECT_EQ(t.modes.values, modes::builtin_defaults);
    EXPECT_EQ(t.modes.saved, modes::builtin_defaults);
    EXPECT_EQ(t.modes.default_, modes::builtin_defaults);
    EXPECT_FALSE(t.modes.get(Mode::blinking_cursor));
    EXPECT_EQ(t.screen().cursor.visual_style, screen::CursorStyle::block);
    EXPECT_EQ(t.mouse_shape, mouse::Shape::text);
    // The region's bounds are inclusive and start at zero: 24 rows and 80 columns give 0 to 23 and
    // 0 to 79.
    EXPECT_EQ(t.scrolling_region, (terminal::ScrollingRegion{0, 23, 0, 79}));
    EXPECT_EQ(t.screens.active_key, Key::primary);
    // The alternate screen is created on first use, so a new terminal has none and both generation
    // counters are still zero.
    EXPECT_EQ(tt.alternate(), nullptr);
    EXPECT_EQ(t.screens.generation(Key::primary), 0u);
    EXPECT_EQ(t.screens.generation(Key::alternate), 0u);
    EXPECT_TRUE(t.flags.unnamed);
    EXPECT_TRUE(t.flags.visible);
    EXPECT_TRUE(t.flags.pull_history);
    EXPECT_EQ(t.flags.dirty, terminal::Flags::Dirty{});
    EXPECT_TRUE(t.cursor_style_default);
    EXPECT_TRUE(t.title.empty());
    EXPECT_STREQ(t.title.cString(), "");
    // Default stops fall on multiples of 8 except column 0, so at 80 columns they are 8, 16 and so
    // on up to 72.
    for (std::uint16_t c = 0; c < 80; ++c) EXPECT_EQ(t.tabstops.get(c), c % 8 == 0 && c != 0) << c;
    EXPECT_EQ(t.width_px, 0u);
    EXPECT_FALSE(t.previous_char.has_value());
}

// Shows how the three states of `cursor_blink` map to the blinking mode: unset and true both turn
// it on, and an explicit false turns it off.
TEST(TerminalInit, CursorOptionsBecomeTheDefaults) {
    struct Case {
        std::optional<bool> blink;
        bool blinking;
    };
    for (const Case &c : {Case{std::nullopt, true}, Case{true, true}, Case{false, false}}) {
        auto o = terminalOptions(10, 4);
        o.cursor_blink = c.blink;
        o.cursor_style = screen::CursorStyle::underline;
        o.checksum_flags = 0x15;
        TestTerminal tt(o);
        EXPECT_EQ(tt.t.modes.get(Mode::blinking_cursor), c.blinking);
        // The default set keeps its own blinking bit; only the current one follows the option.
        EXPECT_EQ(tt.t.modes.default_, modes::builtin_defaults);
        EXPECT_EQ(tt.t.screen().cursor.visual_style, screen::CursorStyle::underline);
        EXPECT_EQ(tt.t.flags.checksum_flags, 0x15);
        // The checksum flags are held twice, as the current value and as the terminal's default.
        EXPECT_EQ(tt.t.default_checksum_flags, 0x15);
    }
}

TEST(TerminalInit, EveryAllocationFailureIsReportedAndLeaksNothing) {
    color::Palette custom = color::builtin_palette;
    // Entry 1 differs from the builtin palette, so the success branch can tell that the custom
    // palette was really taken over.
    custom[1] = {1, 2, 3};
    sweepAllocationFailures([&](FailingAllocator &alloc) {
        auto o = terminalOptions(600, 30, alloc.allocator()); // wide enough for a heap tab-stop part
        o.default_palette = &custom;
        Terminal t;
        auto made = Terminal::init(t, {}, alloc.allocator(), o);
        // A run in which the allocator refused a request must report OutOfMemory; a run without a
        // refusal must succeed. The failing branch does not call `deinit`, so init has to release
        // its partial work itself.
        if (alloc.failed()) {
            ASSERT_FALSE(made.has_value());
            EXPECT_EQ(made.error(), terminal::InitError::OutOfMemory);
        } else {
            ASSERT_TRUE(made.has_value());
            EXPECT_EQ(t.colors.palette.current()[1], (color::RGB{1, 2, 3}));
            // Released by hand because the block counts below are read while `t` is still in
            // scope.
            t.deinit();
        }
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        EXPECT_EQ(alloc.mismatchedFrees(), 0u);
    });
}

// --- full reset ---

// A terminal in which a program changed nearly everything a full reset looks at.
struct UsedTerminal : TestTerminal {
    UsedTerminal() : TestTerminal(terminalOptions(20, 5)) {
        Terminal &tt = t;
        // Scrollback and screen content.
        for (int i = 0; i < 8; ++i) {
            setRows({"line " + std::to_string(i)}, 4);
            at(0, 4);
            EXPECT_TRUE(s().cursorScrollAbove().has_value());
        }
        EXPECT_EQ(st::history(s()), (std::vector<std::string>{"", "", "", "", "line 0", "line 1", "line 2", "line 3"}));
        EXPECT_EQ(text(), "line 4\nline 5\nline 6\nline 7");
        // A styled, linked, protected pen at a moved cursor.
        s().cursor.style = fg(3);
        EXPECT_TRUE(s().manualStyleUpdate().has_value());
        EXPECT_TRUE(s().startHyperlink("https://example.com", std::nullopt).has_value());
        at(7, 3);
        s().cursor.protected_ = true;
        s().cursor.pending_wrap = true;
        s().cursor.semantic_content = page::SemanticContent::input;
        s().cursor.visual_style = screen::CursorStyle::bar;
        // Saved after the pen is set up, so the reset finds a saved cursor to drop.
        tt.saveCursor();
        s().charsets.sets[0] = screen::Charset::dec_special;
        s().charsets.single_shift = screen::CharsetSlot::G2;
        s().protected_mode = screen::ProtectedMode::iso;
        s().prompt_state.prompts_seen = true;
        // Entry 1 is filled and made current, which lets the test check both that the index goes
        // back and that the old entry is cleared.
        s().kitty_keyboard.flags[1] = 5;
        s().kitty_keyboard.idx = 1;
        // A selection tracks pins in the page list, and the reset has to give them back.
        EXPECT_TRUE(s().select(selection::Selection::init(*s().page_list.pin(point::Point::active(0, 0)),
                                                          *s().page_list.pin(point::Point::active(2, 0)), false))
                        .has_value());
        // Cleared last on this screen, so a dirty bit seen after the reset was set by the reset
        // and not by the setup.
        s().dirty = {};
        // Terminal-wide state.
        tt.modes.set(Mode::insert_replace, true);
        tt.modes.set(Mode::auto_wrap, false);
        // Saved while the mode is on, which makes the saved set differ from the defaults as well
        // as the current one.
        tt.modes.save(Mode::insert_replace);
        tt.tabstops.clearAll();
        // Column 3 is not a default stop. With the others cleared, the reset must both remove this
        // one and bring back 8 and 16.
        tt.tabstops.set(3);
        tt.colors.palette.set(1, {9, 9, 9});
        // The colour overrides and the background default survive a full reset, unlike the palette
        // entry set above.
        tt.colors.foreground.override = color::RGB{1, 1, 1};
        tt.colors.background.override = color::RGB{2, 2, 2};
        tt.colors.cursor.override = color::RGB{3, 3, 3};
        tt.colors.background.default_ = color::RGB{4, 4, 4};
        tt.mouse_shape = mouse::Shape::pointer;
        tt.width_px = 200;
        tt.height_px = 100;
        tt.flags.prompt_redraw = screen::Screen::PromptRedraw::last;
        tt.flags.modify_other_keys = true;
        tt.flags.mouse_format = terminal::MouseFormat::sgr;
        tt.flags.mouse_tracking = terminal::MouseTracking::any;
        tt.flags.mouse_shift_capture = terminal::MouseShiftCapture::on;
        tt.flags.checksum_flags = 7;
        tt.flags.unnamed = false;
        tt.flags.visible = false;
        tt.flags.pull_history = false;
        // These two fields form a pair for the tests: a reset zeroes `reset_bits` and leaves
        // `kept_bits` at 6.
        tt.flags.reset_bits = 5;
        tt.flags.kept_bits = 6;
        tt.flags.dirty.colors_changed = true;
        tt.previous_char = U'x';
        tt.status_display = terminal::StatusDisplay::status_line;
        tt.scrolling_region = {1, 3, 2, 10};
        tt.cursor_style_default = false;
        EXPECT_TRUE(tt.title.assign("a title").has_value());
        EXPECT_TRUE(tt.pwd.assign("file:///tmp").has_value());
        auto drop = kitty::dnd_drop::State::create(tt.allocator);
        EXPECT_TRUE(drop.has_value());
        // The terminal takes the state over, allocated from its own allocator. A reset keeps the
        // object and its `client_id` but clears `chain`.
        tt.dnd_drop = *drop;
        tt.dnd_drop->client_id = 4;
        tt.dnd_drop->chain = true;
    }
};

TEST(TerminalFullReset, DropsWhatProgramsChanged) {
    UsedTerminal u;
    Terminal &t = u.t;
    // Leave it on the alternate screen with text there.
    ASSERT_TRUE(t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer, true).has_value());
    st::setRows(u.s(), {"alt"});
    // Read through `primary()` because the alternate screen is active at this point and has a page
    // list and images of its own.
    const std::uint64_t serial_before = u.primary().page_list.page_serial;
    const std::uint64_t images_before = u.primary().images.image_generation;

    t.fullReset();

    EXPECT_EQ(t.screens.active_key, Key::primary);
    EXPECT_EQ(u.alternate(), nullptr);
    // Removing the alternate screen raises its generation, which tells a holder of the old pointer
    // that it is stale. The primary screen is rebuilt in place, so its generation stays at 0.
    EXPECT_EQ(t.screens.generation(Key::alternate), 1u);
    EXPECT_EQ(t.screens.generation(Key::primary), 0u);

    screen::Screen &s = u.primary();
    EXPECT_EQ(u.text(), "");
    EXPECT_TRUE(st::history(s).empty());
    // Eight scrollback rows and five active rows go in; five blank active rows come out.
    EXPECT_EQ(s.page_list.total_rows, 5u);
    // The minimum serial moves up to the value the counter had before the reset, which separates
    // the rebuilt pages from those that existed earlier.
    EXPECT_EQ(s.page_list.page_serial_min, serial_before);
    EXPECT_EQ(s.page_list.viewport, screen::PageList::Viewport::active);
    EXPECT_EQ(s.images.image_generation, images_before + 1);

    const auto &c = s.cursor;
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);
    EXPECT_EQ(c.style, style::Style{});
    EXPECT_EQ(c.style_id, style::default_id);
    EXPECT_EQ(c.hyperlink, nullptr);
    EXPECT_EQ(c.hyperlink_id, 0);
    EXPECT_FALSE(c.pending_wrap);
    EXPECT_FALSE(c.protected_);
    EXPECT_EQ(c.semantic_content, page::SemanticContent::output);
    EXPECT_EQ(c.visual_style, screen::CursorStyle::block);
    // The cursor's pin must point into the rebuilt pages and not be left marked as garbage.
    EXPECT_FALSE(c.pin->garbage);

    EXPECT_FALSE(s.saved_cursor.has_value());
    EXPECT_EQ(s.charsets, screen::Charsets{});
    EXPECT_EQ(s.protected_mode, screen::ProtectedMode::off);
    EXPECT_FALSE(s.prompt_state.prompts_seen);
    // The current entry reads 0 and so does entry 1, so a later push cannot bring the old flags
    // back.
    EXPECT_EQ(s.kitty_keyboard.current(), 0);
    EXPECT_EQ(s.kitty_keyboard.flags[1], 0);
    EXPECT_FALSE(s.selection.has_value());
    EXPECT_TRUE(s.dirty.selection);
    // Nothing but the viewport pin and the cursor stays tracked: the selection gave its pins back.
    EXPECT_EQ(s.page_list.tracked_pins.count(), 2u);

    EXPECT_EQ(t.modes.values, modes::builtin_defaults);
    EXPECT_EQ(t.modes.saved, modes::builtin_defaults);
    EXPECT_FALSE(t.tabstops.get(3));
    // A width of 20 leaves room for two default stops, at 8 and 16.
    for (std::uint16_t col = 0; col < 20; ++col) EXPECT_EQ(t.tabstops.get(col), col == 8 || col == 16) << col;
    EXPECT_EQ(t.colors.palette.current(), color::builtin_palette);
    // The mask records which palette entries were overridden. Restoring the colours without
    // clearing it would leave entry 1 marked as changed.
    EXPECT_TRUE(t.colors.palette.mask().none());
    EXPECT_TRUE(t.title.empty());
    EXPECT_TRUE(t.pwd.empty());
    EXPECT_STREQ(t.title.cString(), "");
    EXPECT_GT(t.title.capacity(), 0u); // kept for the next title
    EXPECT_FALSE(t.previous_char.has_value());
    EXPECT_EQ(t.status_display, terminal::StatusDisplay::main);
    EXPECT_EQ(t.scrolling_region, (terminal::ScrollingRegion{0, 4, 0, 19}));
    EXPECT_TRUE(t.cursor_style_default);
    EXPECT_FALSE(t.modes.get(Mode::blinking_cursor));
    EXPECT_FALSE(t.dnd_drop->chain);
    EXPECT_EQ(t.dnd_drop->client_id, 4u);

    EXPECT_EQ(t.flags.prompt_redraw, screen::Screen::PromptRedraw::full);
    EXPECT_FALSE(t.flags.modify_other_keys);
    EXPECT_EQ(t.flags.mouse_format, terminal::MouseFormat::x10);
    EXPECT_EQ(t.flags.mouse_tracking, terminal::MouseTracking::none);
    EXPECT_EQ(t.flags.mouse_shift_capture, terminal::MouseShiftCapture::unset);
    EXPECT_EQ(t.flags.checksum_flags, 0);
    EXPECT_TRUE(t.flags.unnamed);
    EXPECT_EQ(t.flags.reset_bits, 0);
    // The whole set is compared, so the `colors_changed` bit from the setup must be gone and
    // `redraw_all` must be the one bit left.
    EXPECT_EQ(t.flags.dirty, (terminal::Flags::Dirty{.redraw_all = true}));
    EXPECT_TRUE(u.sound());
}

// The counterpart of the test above: the same used terminal, checked for what a reset must leave
// alone.
TEST(TerminalFullReset, KeepsHostAndSizeState) {
    UsedTerminal u;
    Terminal &t = u.t;
    // A copy taken before the reset; a reference would compare the new limits with themselves.
    const auto limits = u.primary().page_list.limits;
    t.fullReset();

    EXPECT_EQ(t.colors.foreground.override, (color::RGB{1, 1, 1}));
    EXPECT_EQ(t.colors.background.override, (color::RGB{2, 2, 2}));
    EXPECT_EQ(t.colors.cursor.override, (color::RGB{3, 3, 3}));
    EXPECT_EQ(t.colors.background.default_, (color::RGB{4, 4, 4}));
    EXPECT_EQ(t.mouse_shape, mouse::Shape::pointer);
    EXPECT_EQ(t.width_px, 200u);
    EXPECT_EQ(t.height_px, 100u);
    EXPECT_EQ(t.cols, 20);
    EXPECT_EQ(t.rows, 5);
    EXPECT_FALSE(t.flags.visible);
    EXPECT_FALSE(t.flags.pull_history);
    EXPECT_EQ(t.flags.kept_bits, 6);
    const auto &after = u.primary().page_list.limits;
    EXPECT_EQ(after.max_bytes, limits.max_bytes);
    EXPECT_EQ(after.max_rows, limits.max_rows);
    EXPECT_EQ(u.primary().images.total_limit, 10'000'000u);
    EXPECT_EQ(u.primary().images.loading_limits.words[2], 1u);
    EXPECT_FALSE(u.primary().no_scrollback);
}

TEST(TerminalFullReset, NeedsNoMemory) {
    FailingAllocator alloc;
    auto o = terminalOptions(30, 6, alloc.allocator());
    Terminal t;
    ASSERT_TRUE(Terminal::init(t, {}, alloc.allocator(), o).has_value());
    // The reference is used again after the reset, which depends on the primary screen staying at
    // the same address.
    screen::Screen &s = t.screen();
    // Twenty scrolls put twenty rows into history, counting the blank ones that started above the
    // bottom row.
    for (int i = 0; i < 20; ++i) {
        st::setRow(s, 5, "scrolled " + std::to_string(i));
        s.cursorAbsolute(0, 5);
        ASSERT_TRUE(s.cursorScrollAbove().has_value());
    }
    st::setRows(s, {"x", "y"});
    ASSERT_TRUE(t.title.assign("title").has_value());
    ASSERT_EQ(st::history(s).size(), 20u);
    const std::size_t live = alloc.liveBlocks();

    // Armed once the setup is complete. `failed()` staying false afterwards shows that the reset
    // asked for no memory at all, not that it coped with a refusal.
    alloc.failAt(0, true);
    t.fullReset();
    EXPECT_FALSE(alloc.failed());
    EXPECT_EQ(st::joined(s), "");
    EXPECT_TRUE(st::history(s).empty());
    // The reset may give blocks back but must not hold more than before.
    EXPECT_LE(alloc.liveBlocks(), live);
    EXPECT_TRUE(st::sound(s));

    // The rebuilt screen works on from the memory it kept.
    st::setRow(s, 1, "after");
    // Row 0 is blank and row 1 holds the text, hence the leading line break. The allocator is
    // still armed during this write.
    EXPECT_EQ(st::joined(s), "\nafter");
    t.deinit();
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(TerminalFullReset, RepeatedResetsKeepTheScreenUsable) {
    TestTerminal tt(12, 4);
    for (int round = 0; round < 3; ++round) {
        tt.setRows({"round " + std::to_string(round)}, 3);
        // Each round creates the alternate screen afresh and the reset removes it again, so its
        // generation reads 1, 2 and 3 after the three rounds.
        ASSERT_TRUE(tt.t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer_with_cursor, true).has_value());
        tt.t.fullReset();
        EXPECT_EQ(tt.t.screens.generation(Key::alternate), static_cast<std::uint64_t>(round + 1));
        EXPECT_EQ(tt.text(), "");
        EXPECT_TRUE(tt.sound());
    }
}

// Columns too many for a pooled page: each page has memory of its own, which the reset cannot
// get back without asking for it, so the pages are kept and blanked in place.
TEST(TerminalFullReset, PagesOfTheirOwnAreBlankedInPlace) {
    constexpr std::uint16_t cols = 50'000;
    // Guards the premise: if the standard page capacity could be adjusted to this width, the test
    // would no longer reach the in-place path.
    ASSERT_FALSE(page::std_capacity.adjust(cols).has_value());
    FailingAllocator alloc;
    Terminal t;
    ASSERT_TRUE(Terminal::init(t, {}, alloc.allocator(), terminalOptions(cols, 2, alloc.allocator())).has_value());
    screen::Screen &s = t.screen();
    // Confirms from the page itself that it does not come from the pool.
    ASSERT_TRUE(s.page_list.first->own_memory);
    st::setRows(s, {"first", "second"});
    s.cursor.style = fg(1);
    // A registered pen gives the reset a style reference to drop while the page stays where it is.
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    s.cursorAbsolute(3, 1);
    const auto serial_before = s.page_list.page_serial;

    alloc.failAt(0, true);
    t.fullReset();
    EXPECT_FALSE(alloc.failed());
    EXPECT_EQ(st::joined(s), "");
    EXPECT_EQ(s.cursor.x, 0);
    EXPECT_EQ(s.cursor.y, 0);
    EXPECT_EQ(s.cursor.style_id, style::default_id);
    // The page is kept, yet it must carry a serial no lower than the old counter. With its former
    // serial it could fall below `page_serial_min`, which moves to that same value.
    EXPECT_GE(s.page_list.first->serial, serial_before);
    EXPECT_EQ(s.page_list.page_serial_min, serial_before);
    EXPECT_TRUE(st::sound(s));
    t.deinit();
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

// --- screen switching ---

TEST(TerminalSwitch, AlternateScreenIsMadeOnceWithoutScrollback) {
    TestTerminal tt(10, 4);
    tt.at(3, 2);
    ASSERT_TRUE(tt.t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer_plain, true).has_value());
    screen::Screen *alt = tt.alternate();
    ASSERT_NE(alt, nullptr);
    EXPECT_EQ(&tt.s(), alt);
    EXPECT_TRUE(alt->no_scrollback);
    // A byte limit of zero goes together with `no_scrollback`: rows that scroll off the alternate
    // screen are not kept.
    EXPECT_EQ(alt->page_list.limits.max_bytes, 0u);
    // Image limits come from the primary screen, so settings made for the terminal hold on both
    // screens.
    EXPECT_EQ(alt->images.total_limit, tt.primary().images.total_limit);
    EXPECT_EQ(alt->images.loading_limits, tt.primary().images.loading_limits);
    EXPECT_TRUE(tt.t.flags.dirty.redraw_all);

    ASSERT_TRUE(tt.t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer_plain, false).has_value());
    ASSERT_TRUE(tt.t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer_plain, true).has_value());
    // Leaving keeps the screen object. Coming back gives the same pointer, and the generation
    // stays at 0 because nothing was removed.
    EXPECT_EQ(tt.alternate(), alt);
    EXPECT_EQ(tt.t.screens.generation(Key::alternate), 0u);
}

// Enter with one kind, leave with the same kind: what the alternate screen shows on entry,
// what it keeps after leaving, and where the primary cursor ends.
TEST(TerminalSwitch, EachKindEntersAndLeaves) {
    using terminal::ScreenSwitch;
    // The flags describe what is expected of each kind. They are independent: one kind erases when
    // it leaves, another erases on entry and restores the saved cursor, and the plain one does
    // none of this.
    struct Case {
        ScreenSwitch kind;
        bool erases_on_entry;
        bool erases_on_leaving;
        bool restores_saved_cursor;
    };
    for (const Case &c : {Case{ScreenSwitch::alternate_buffer_plain, false, false, false},
                          Case{ScreenSwitch::alternate_buffer, false, true, false},
                          Case{ScreenSwitch::alternate_buffer_with_cursor, true, false, true}}) {
        // Adds the kind to a failure message, since the three cases share the same checks.
        SCOPED_TRACE(static_cast<int>(c.kind));
        TestTerminal tt(10, 4);
        tt.setRows({"primary"});
        // The alternate screen already holds text from an earlier visit.
        ASSERT_TRUE(tt.t.switchScreenMode(ScreenSwitch::alternate_buffer_plain, true).has_value());
        tt.setRows({"", "old alt"});
        ASSERT_TRUE(tt.t.switchScreenMode(ScreenSwitch::alternate_buffer_plain, false).has_value());

        // This is the position a cursor-saving kind must return to; the move to (7, 3) below is
        // what the other kinds carry back.
        tt.at(4, 2);
        tt.s().cursor.style = fg(2);
        ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());
        tt.s().charsets.sets[1] = screen::Charset::british;
        ASSERT_TRUE(tt.t.switchScreenMode(c.kind, true).has_value());
        EXPECT_EQ(tt.t.screens.active_key, Key::alternate);
        EXPECT_EQ(tt.text(), c.erases_on_entry ? "" : "\nold alt");
        // The cursor comes along: position, pen and character sets.
        EXPECT_EQ(tt.s().cursor.x, 4);
        EXPECT_EQ(tt.s().cursor.y, 2);
        EXPECT_EQ(tt.s().cursor.style, fg(2));
        // Style ids belong to a page, so the pen has to be registered anew on the screen being
        // entered. A default id here would mean that the copy stopped at the style value.
        EXPECT_NE(tt.s().cursor.style_id, style::default_id);
        EXPECT_EQ(tt.s().charsets.sets[1], screen::Charset::british);
        EXPECT_TRUE(tt.sound());

        tt.at(7, 3);
        ASSERT_TRUE(tt.t.switchScreenMode(c.kind, false).has_value());
        EXPECT_EQ(tt.t.screens.active_key, Key::primary);
        EXPECT_EQ(tt.text(), "primary");
        // The cursor was at (4, 2) on entry and (7, 3) on leaving. The kind that saves goes back
        // to (4, 2); the others bring (7, 3) over to the primary screen.
        EXPECT_EQ(tt.s().cursor.x, c.restores_saved_cursor ? 4 : 7);
        EXPECT_EQ(tt.s().cursor.y, c.restores_saved_cursor ? 2 : 3);
        EXPECT_EQ(tt.s().cursor.style, fg(2));
        EXPECT_TRUE(tt.sound());

        // What the alternate screen kept.
        ASSERT_TRUE(tt.t.switchScreenMode(ScreenSwitch::alternate_buffer_plain, true).has_value());
        EXPECT_EQ(tt.text(), c.erases_on_entry || c.erases_on_leaving ? "" : "\nold alt");
    }
}

TEST(TerminalSwitch, SwitchingToTheActiveScreen) {
    using terminal::ScreenSwitch;
    TestTerminal tt(10, 4);
    tt.setRows({"primary"});
    tt.at(2, 1);
    // The saved position (2, 1) differs from the current (5, 3), so a restore is visible and so is
    // its absence.
    tt.t.saveCursor();
    tt.at(5, 3);
    // Leaving while on the primary screen: only kind 2 acts, by restoring the cursor.
    ASSERT_TRUE(tt.t.switchScreenMode(ScreenSwitch::alternate_buffer_plain, false).has_value());
    ASSERT_TRUE(tt.t.switchScreenMode(ScreenSwitch::alternate_buffer, false).has_value());
    EXPECT_EQ(tt.s().cursor.x, 5);
    // A request to leave must not create the alternate screen as a side effect.
    EXPECT_EQ(tt.alternate(), nullptr);
    EXPECT_EQ(tt.text(), "primary");
    ASSERT_TRUE(tt.t.switchScreenMode(ScreenSwitch::alternate_buffer_with_cursor, false).has_value());
    EXPECT_EQ(tt.s().cursor.x, 2);
    EXPECT_EQ(tt.s().cursor.y, 1);
    EXPECT_EQ(tt.text(), "primary");

    // Entering kind 2 while already on the alternate screen saves the cursor again and erases.
    ASSERT_TRUE(tt.t.switchScreenMode(ScreenSwitch::alternate_buffer_plain, true).has_value());
    tt.setRows({"alt text"});
    tt.at(6, 2);
    ASSERT_TRUE(tt.t.switchScreenMode(ScreenSwitch::alternate_buffer_with_cursor, true).has_value());
    EXPECT_EQ(tt.t.screens.active_key, Key::alternate);
    EXPECT_EQ(tt.text(), "");
    // Erasing clears the text but leaves the cursor where it was.
    EXPECT_EQ(tt.s().cursor.x, 6);
    ASSERT_TRUE(tt.s().saved_cursor.has_value());
    // The save went to the alternate screen's own slot, because that screen was active when the
    // call came.
    EXPECT_EQ(tt.s().saved_cursor->x, 6);
    EXPECT_EQ(tt.s().saved_cursor->y, 2);
    EXPECT_TRUE(tt.sound());
}

TEST(TerminalSwitch, TargetLosesSelectionAndOldScreenItsLink) {
    TestTerminal tt(10, 4);
    ASSERT_TRUE(tt.t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer_plain, true).has_value());
    screen::Screen &alt = tt.s();
    // Selected on the alternate screen and left in place when it is exited, to see what the next
    // entry does with it.
    ASSERT_TRUE(alt.select(selection::Selection::init(*alt.page_list.pin(point::Point::active(0, 0)),
                                                      *alt.page_list.pin(point::Point::active(3, 0)), false))
                    .has_value());
    ASSERT_TRUE(tt.t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer_plain, false).has_value());
    screen::Screen &primary = tt.s();
    ASSERT_TRUE(primary.startHyperlink("https://example.com", std::nullopt).has_value());
    // The entered screen must end one above the larger of the two counters. With 3 and 5 it
    // becomes 6, so its new value cannot match one already used by either screen.
    const auto generation = std::max(primary.images.image_generation, alt.images.image_generation);
    // Cleared so that the selection bit checked below comes from the switch.
    alt.dirty = {};

    ASSERT_TRUE(tt.t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer_plain, true).has_value());
    EXPECT_FALSE(alt.selection.has_value());
    EXPECT_TRUE(alt.dirty.selection);
    EXPECT_EQ(primary.cursor.hyperlink, nullptr);
    EXPECT_EQ(primary.cursor.hyperlink_id, 0);
    // The pen travels with the cursor but an open link does not: it ends on the old screen and is
    // not started on the new one.
    EXPECT_EQ(alt.cursor.hyperlink, nullptr);
    EXPECT_EQ(alt.images.image_generation, generation + 1);
    EXPECT_TRUE(tt.sound());
}

// The pen cannot be registered on the screen being entered: its page's style set is full and
// the page cannot be rebuilt larger. The switch still happens, the cursor keeps a registered
// pen, and every page's style counts stay right.
TEST(TerminalSwitch, CursorCopyFailureKeepsTheCursorRegistered) {
    // Declared outside the inner block so that the terminal is destroyed before the live blocks
    // are counted.
    FailingAllocator alloc;
    {
        TestTerminal tt(terminalOptions(40, 4, alloc.allocator()), alloc.allocator());
        using terminal::ScreenSwitch;
        ASSERT_TRUE(tt.t.switchScreenMode(ScreenSwitch::alternate_buffer_plain, true).has_value());
        screen::Screen &alt = tt.s();
        // Colour 200 is the alternate cursor's own pen, and 201 below is the one the switch will
        // try to bring over.
        alt.cursor.style = fg(200);
        ASSERT_TRUE(alt.manualStyleUpdate().has_value());
        st::setRow(alt, 0, "x"); // a cell shares the alternate cursor's pen
        ASSERT_TRUE(tt.t.switchScreenMode(ScreenSwitch::alternate_buffer_plain, false).has_value());
        tt.s().cursor.style = fg(201);
        ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());

        // Fill the alternate page's style set with other styles, one cell each.
        page::Page &page = alt.page_list.first->page();
        std::uint16_t filled = 0;
        // Colours 0 to 199 are used, so the loop never adds 201. The pen being copied therefore
        // needs a new entry, which a full set cannot give.
        for (std::uint16_t i = 0; i < 200; ++i) {
            auto id = page.styles.add(page.memory.data(), fg(static_cast<std::uint8_t>(i)));
            if (!id) break;
            // Starts at cell 1 because cell 0 holds the "x". With 40 columns, index 41 lands on
            // row 1, column 1.
            const std::uint16_t at = static_cast<std::uint16_t>(1 + filled++);
            page::Row &row = page.getRow(at / 40);
            page::Cell &cell = page.getCells(row)[at % 40];
            // Adding a style takes a reference, and giving the id to exactly one cell accounts for
            // it. Without that the style counts would not match the cells and `sound()` would
            // fail.
            cell.setStyleId(*id);
            row.setStyled(true);
        }
        // Four rows of 40 make 160 cells, less the one in use. A count below 159 shows that the
        // loop stopped on a full set and stayed inside the page.
        ASSERT_LT(filled, 159);
        ASSERT_TRUE(tt.sound());

        LogCapture log;
        // With the allocator refusing requests, the page cannot be rebuilt with room for more
        // styles, so the copy has to fail.
        alloc.failAt(0, true);
        ASSERT_TRUE(tt.t.switchScreenMode(ScreenSwitch::alternate_buffer_plain, true).has_value());
        // Disarmed before the checks, so that the refusal covers the switch alone.
        alloc.failAt(FailingAllocator::never);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"terminal: cursor copy failed entering alt screen err=error.OutOfMemory"});
        EXPECT_EQ(&tt.s(), &alt);
        // The cursor falls back to the pen it had on this screen, colour 200, and not to the
        // default or to the unregistered 201.
        EXPECT_EQ(alt.cursor.style, fg(200));
        EXPECT_NE(alt.cursor.style_id, style::default_id);
        EXPECT_TRUE(tt.sound());
    }
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

// --- save and restore ---

TEST(TerminalCursor, SaveAndRestore) {
    TestTerminal tt(10, 4);
    tt.at(6, 2);
    tt.s().cursor.style = fg(5);
    ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());
    tt.s().cursor.protected_ = true;
    tt.s().cursor.pending_wrap = true;
    tt.s().charsets.gl = screen::CharsetSlot::G1;
    // Origin mode is a terminal mode and not a cursor field, yet it is saved and restored along
    // with the cursor.
    tt.t.modes.set(Mode::origin_relative, true);
    tt.t.saveCursor();

    // Each saved value is changed before the restore, so a field that was not brought back would
    // keep the wrong value.
    tt.at(1, 1);
    tt.s().cursor.style = {};
    ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());
    tt.s().cursor.protected_ = false;
    tt.s().cursor.pending_wrap = false;
    tt.s().charsets = {};
    tt.t.modes.set(Mode::origin_relative, false);

    // Restoring does not use up the saved cursor, so the second pass must give the same result and
    // find the slot still filled.
    for (int twice = 0; twice < 2; ++twice) {
        tt.t.restoreCursor();
        const auto &c = tt.s().cursor;
        EXPECT_EQ(c.x, 6);
        EXPECT_EQ(c.y, 2);
        EXPECT_EQ(c.style, fg(5));
        EXPECT_TRUE(c.protected_);
        // Column 6 is not the last of ten, so the flag is copied as saved and not worked out from
        // the position.
        EXPECT_TRUE(c.pending_wrap);
        EXPECT_EQ(tt.s().charsets.gl, screen::CharsetSlot::G1);
        EXPECT_TRUE(tt.t.modes.get(Mode::origin_relative));
        EXPECT_TRUE(tt.s().saved_cursor.has_value());
        EXPECT_TRUE(tt.sound());
    }
}

TEST(TerminalCursor, RestoreWithoutSaveAndBeyondTheScreen) {
    TestTerminal tt(10, 4);
    tt.at(5, 3);
    tt.s().cursor.style = fg(1);
    ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());
    tt.s().charsets.sets[0] = screen::Charset::dec_special;
    tt.t.modes.set(Mode::origin_relative, true);
    // Nothing was saved, so the restore acts as if defaults had been: home position, default pen
    // and character sets, and origin mode off.
    tt.t.restoreCursor();
    EXPECT_EQ(tt.s().cursor.x, 0);
    EXPECT_EQ(tt.s().cursor.y, 0);
    EXPECT_EQ(tt.s().cursor.style, style::Style{});
    EXPECT_EQ(tt.s().cursor.style_id, style::default_id);
    EXPECT_EQ(tt.s().charsets, screen::Charsets{});
    EXPECT_FALSE(tt.t.modes.get(Mode::origin_relative));

    screen::SavedCursor far;
    far.x = 200;
    far.y = 90;
    // Written straight into the slot, because moving the cursor there is not possible on a 10 by 4
    // screen.
    tt.s().saved_cursor = far;
    tt.t.restoreCursor();
    // Both coordinates are clamped to the last cell: column 200 becomes 9 and row 90 becomes 3.
    // Unclamped, the cursor would point outside the page list.
    EXPECT_EQ(tt.s().cursor.x, 9);
    EXPECT_EQ(tt.s().cursor.y, 3);
    EXPECT_TRUE(tt.sound());
}


} // namespace
} // namespace vesk::test
