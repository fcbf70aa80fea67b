// The terminal view's metrics, grid size, colours, preferences and error reporting.

#include <cmath>
#include <string>

#include "TerminalCore/Notifications.h"
#include "support/qt/ViewFixture.h"

namespace vesk {
namespace {

using test::pump;
using test::ScopedEnvironment;

class TerminalViewMetrics : public test::ViewFixture {};

// The built-in profile with only its font size changed, so any difference between two views made
// from it comes from the size.
TerminalProfile profileWithSize(double size) {
    TerminalProfile profile = TerminalProfile::builtInDefault();
    profile.fontSize = size;
    return profile;
}

// The advance of "M" rounded up to whole device pixels, then turned back into points. At 14 points
// it is 1233 * 14 / 2048, about 8.43: scale 1 gives 9, and scale 2 gives ceil(16.86) / 2 = 8.5.
double expectedCellWidth(double pointSize, double scale) {
    return std::ceil(TerminalFont::resolve(pointSize, std::nullopt)->advance(u"M") * scale) / scale;
}

// Runs at the window's own ratio: 1 by default, 2 under QT_SCALE_FACTOR=2.
TEST_F(TerminalViewMetrics, ProfileSizesAndCellsAtTheWindowsRatio) {
    // The expected widths come from the font resolved without a family, so a family set in the
    // environment of the test run would make every comparison fail.
    ScopedEnvironment family("VESK_FONT_FAMILY", std::nullopt);
    // Pairs of profile size and resulting point size. Zero, negative and non-finite sizes take the
    // default 14, while usable sizes are clamped to 10 through 28, so 8 becomes 10 but -1 does
    // not.
    const std::pair<double, double> cases[] = {{0, 14},  {-1, 14}, {INFINITY, 14}, {NAN, 14},
                                               {8, 10},  {40, 28}, {17, 17}};
    for (const auto &[profileSize, pointSize] : cases) {
        TerminalView &view = makeView(profileWithSize(profileSize));
        const double scale = view.devicePixelRatioF();
        EXPECT_EQ(view.font()->pointSize(), pointSize) << profileSize;
        EXPECT_EQ(view.cellWidth(), expectedCellWidth(pointSize, scale)) << profileSize << " at " << scale;
        const auto &font = *view.font();
        // Unlike the width, the height is rounded up in whole points, without the window's ratio.
        EXPECT_EQ(view.cellHeight(), std::ceil(font.ascender() - font.descender() + font.leading() + 3)) << profileSize;
        dropView();
    }
}

TEST_F(TerminalViewMetrics, OutsideAWindowCellsAreRoundedForScaleTwo) {
    TerminalView &view = makeView(std::nullopt, {}, false);
    EXPECT_EQ(view.backingScale(), 2.0);
    EXPECT_EQ(view.cellWidth(), expectedCellWidth(14, 2)); // 8.5 for DejaVu Sans Mono
    EXPECT_EQ(view.cellHeight(), 20);
    window().show();
    // Showing the window replaces the assumed scale of 2 with the real ratio: at ratio 1 the cell
    // grows from 8.5 to 9 points.
    EXPECT_EQ(view.cellWidth(), expectedCellWidth(14, view.devicePixelRatioF()));
}

TEST_F(TerminalViewMetrics, FontFamilyFromTheEnvironment) {
    const std::pair<std::optional<std::string>, const char *> cases[] = {
        {"DejaVu Sans", "DejaVuSans"}, {"", "DejaVuSansMono"}, {"No Such Font", "DejaVuSansMono"}, {std::nullopt, "DejaVuSansMono"}};
    for (const auto &[family, fontName] : cases) {
        // Set before the view is made and restored at the end of each pass, so every view sees
        // only its own case's family.
        ScopedEnvironment environment("VESK_FONT_FAMILY", family);
        TerminalView &view = makeView();
        EXPECT_EQ(view.font()->fontName(), fontName);
        dropView();
    }
}

TEST_F(TerminalViewMetrics, FontSizeSteps) {
    TerminalView &view = makeView();
    // Refused steps must leave nothing behind: the next step of 2 still counts from 14 and gives
    // 16.
    EXPECT_FALSE(view.adjustFontSize(NAN));
    EXPECT_FALSE(view.adjustFontSize(INFINITY));
    EXPECT_TRUE(view.adjustFontSize(2));
    EXPECT_EQ(view.fontSizeOverride(), 16);
    // An adjustment that lands on the profile's own size is stored as no override, not as an
    // override of 14.
    EXPECT_TRUE(view.adjustFontSize(-2)); // back on the profile's size
    EXPECT_EQ(view.fontSizeOverride(), std::nullopt);
    EXPECT_EQ(view.font()->pointSize(), 14);
    // Adjusted sizes have a wider range than profile sizes, 6 through 72: 14 + 100 stops at 72,
    // and 72 - 200 stops at 6.
    EXPECT_TRUE(view.adjustFontSize(100));
    EXPECT_EQ(view.font()->pointSize(), 72);
    // Already at the limit, so nothing changes and the call returns false.
    EXPECT_FALSE(view.adjustFontSize(1));
    EXPECT_TRUE(view.adjustFontSize(-200));
    EXPECT_EQ(view.font()->pointSize(), 6);
    view.setFontSizeOverride(std::nullopt);
    view.refreshFontPresentation();
    EXPECT_EQ(view.font()->pointSize(), 14);
}

class TerminalViewSizing : public test::ViewFixture {};

TEST_F(TerminalViewSizing, GridFollowsTheViewInWholeCells) {
    TerminalView &view = makeView();
    sizeForGrid(80, 24);
    ASSERT_EQ(view.previousSize(), TerminalSize(80, 24));
    const std::size_t resizes = engine->resizes.size();
    const double scale = view.devicePixelRatioF();
    // The engine gets the cell in device pixels, not points: 8.5 points at ratio 2 is 17, and 9
    // points at ratio 1 is 9.
    EXPECT_EQ(engine->resizes.back().cellWidth, std::uint32_t(view.cellWidth() * scale));
    EXPECT_EQ(engine->resizes.back().cellHeight, std::uint32_t(view.cellHeight() * scale));

    // Less than a cell more, and a layout without change: no resize.
    view.resize(view.width() + int(view.cellWidth() / 2), view.height() + 1);
    view.resize(view.size());
    EXPECT_EQ(engine->resizes.size(), resizes);

    view.resize(5, 5); // smaller than the margins: still one cell
    EXPECT_EQ(view.previousSize(), TerminalSize(1, 1));
    // At 9 by 20 points this would be more than 2000 columns and nearly 1000 rows, so both limits
    // apply.
    view.resize(20000, 20000); // clamped
    EXPECT_EQ(view.previousSize(), TerminalSize(1000, 500));
}

TEST_F(TerminalViewSizing, ARatioChangeWithTheSameGridResizesAgain) {
    TerminalView &view = makeView();
    if (view.devicePixelRatioF() == 2.0) GTEST_SKIP() << "the window's ratio is the one used outside windows";
    // Ten by three cells both at 9 points (scale 1) and at 8.5 points (scale 2).
    view.resize(20 + 90 + 2, 20 + 20 * 3 + 2);
    // The 2 spare points keep ten columns at both widths: 92 / 9 and 92 / 8.5 both round down to
    // 10. Only the cell's pixel size is left to cause the second resize.
    ASSERT_EQ(view.previousSize(), TerminalSize(10, 3));
    const auto before = engine->resizes.back();
    window().hide(); // out of its window the view measures for scale 2
    const auto after = engine->resizes.back();
    EXPECT_EQ(view.previousSize(), TerminalSize(10, 3));
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.cellWidth, 17u); // 8.5 points at scale 2
    EXPECT_NE(after.cellWidth, before.cellWidth);
}

TEST_F(TerminalViewSizing, AColumnModeSwitchGivesWayToThePanesGrid) {
    TerminalView &view = makeView();
    sizeForGrid(40, 10);
    const auto pane = engine->resizes.back();
    for (const std::string_view mode : {"\x1b[?40h\x1b[?3h", "\x1b[?3l"}) { // to 132 columns, back to 80
        feed(mode);
        // Without this check the test would also pass if the engine ignored the sequence and there
        // was nothing to put right.
        ASSERT_NE(engine->inner().frame().size, TerminalSize(40, 10)) << "the engine switched by itself";
        // Drawing is the step that brings the pane's grid back; up to here the engine still has
        // its own size.
        grab();
        // Dropping the first character keeps the escape byte out of the failure message.
        EXPECT_EQ(engine->inner().frame().size, TerminalSize(40, 10)) << mode.substr(1);
        EXPECT_EQ(engine->resizes.back().cellWidth, pane.cellWidth);
        EXPECT_EQ(view.previousSize(), TerminalSize(40, 10));
    }
    // Text now wraps at the pane's edge, as the child expects.
    feed(std::string(45, 'x'));
    grab();
    // 46 characters are the 40 that fill the row, the line break and the 5 that wrapped.
    EXPECT_EQ(engine->inner().frame().text().substr(0, 46), std::string(40, 'x') + "\n" + std::string(5, 'x'));
}

TEST_F(TerminalViewSizing, ThemeColoursReachTheEngine) {
    TerminalProfile light = TerminalProfile::builtInDefault();
    light.theme = TerminalTheme::light;
    makeView(light);
    ASSERT_FALSE(engine->colors.empty());
    // The second colour of the pair is the background, which the next check reads back from the
    // engine's frame.
    EXPECT_EQ(engine->colors.back(), std::pair(0x20242Bu, 0xF7F8FAu));
    EXPECT_EQ(engine->inner().frame().background, 0xF7F8FAu);
    dropView();
    makeView();
    EXPECT_EQ(engine->colors.back(), std::pair(0xDCE0E8u, 0x181B21u));
}

TEST_F(TerminalViewSizing, EnteringAWindowTakesFocusAndLeavingItTellsTheApplication) {
    TerminalView &view = makeView(std::nullopt, {}, false);
    int posts = 0;
    auto observation = NotificationCenter::defaultCenter().addObserver(
        std::string(notifications::veskTerminalFocusDidChange), &view, [&](const Notification &) { ++posts; });
    window().show();
    EXPECT_TRUE(view.isFirstResponder());
    EXPECT_EQ(posts, 0);
    window().hide();
    EXPECT_EQ(posts, 1);
}

class TerminalViewPreferences : public test::ViewFixture {
protected:
    // Edits the stored profile with the view's current id and saves the whole set, so the change
    // reaches the view through the store. With no matching id the preferences are saved unchanged.
    void saveDefaultProfile(const std::function<void(TerminalProfile &)> &change) {
        TerminalPreferences preferences = store->value();
        for (auto &profile : preferences.profiles) {
            if (profile.id == view().profile().id) change(profile);
        }
        store->save(preferences);
    }
};

TEST_F(TerminalViewPreferences, NameOnlyChangesNeitherRedrawNorResize) {
    TerminalView &view = makeView();
    // Drawing once clears the pending redraw, so a later needsDisplay can only come from the save.
    grab();
    const std::size_t resizes = engine->resizes.size(), colours = engine->colors.size();
    saveDefaultProfile([](TerminalProfile &p) { p.name = "Renamed"; });
    EXPECT_EQ(view.profile().name, "Renamed");
    EXPECT_FALSE(view.needsDisplay());
    EXPECT_EQ(engine->resizes.size(), resizes);
    EXPECT_EQ(engine->colors.size(), colours);
}

TEST_F(TerminalViewPreferences, FontSizeChangeDropsTheAdjustmentAndThemeKeepsIt) {
    TerminalView &view = makeView();
    ASSERT_TRUE(view.adjustFontSize(4));
    saveDefaultProfile([](TerminalProfile &p) { p.theme = TerminalTheme::light; });
    EXPECT_EQ(view.fontSizeOverride(), 18);
    EXPECT_TRUE(view.needsDisplay());
    EXPECT_EQ(engine->colors.back().second, 0xF7F8FAu);

    const std::size_t resizes = engine->resizes.size();
    saveDefaultProfile([](TerminalProfile &p) { p.fontSize = 20; });
    // The new profile size replaces the adjusted one; the earlier step of 4 is not added to it,
    // which would give 24.
    EXPECT_EQ(view.fontSizeOverride(), std::nullopt);
    EXPECT_EQ(view.font()->pointSize(), 20);
    EXPECT_GT(engine->resizes.size(), resizes);
}

TEST_F(TerminalViewPreferences, OtherStoresAndDeletedProfilesAreIgnored) {
    TerminalView &view = makeView();
    test::TempDir otherDir;
    PreferencesStore other(std::make_shared<Defaults>(otherDir.path() / "defaults.json"));
    TerminalPreferences changed = other.value();
    // 22 lies within the profile range, so a view that wrongly listened to this store would show
    // it unclamped.
    changed.profiles[0].fontSize = 22;
    other.save(changed);
    EXPECT_EQ(view.font()->pointSize(), 14);

    TerminalProfile kept = view.profile();
    TerminalProfile replacement = TerminalProfile::builtInDefault();
    // A new id means the saved set no longer holds the view's profile, and the view keeps the last
    // version it had.
    replacement.id = UUID::random();
    replacement.fontSize = 22;
    store->save(TerminalPreferences(replacement));
    EXPECT_EQ(view.profile(), kept);
}

class TerminalViewErrors : public test::ViewFixture {};

TEST_F(TerminalViewErrors, FailuresReachOnErrorLaterAndOncePerOperation) {
    // Set before the view exists, so the first failure happens while the view is being made.
    engine->failColors = true;
    TerminalView &view = makeView();
    EXPECT_TRUE(errors.empty()); // not from inside the caller
    pump();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Terminal engine failed: colors.");

    view.adjustFontSize(1); // fails again: not reported again
    engine->failResize = true;
    view.adjustFontSize(1); // the grid changes too: a resize failure is its own
    view.adjustFontSize(1);
    pump();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "Terminal engine failed: resize.");

    engine->failColors = false;
    // Colours succeed here, which rearms their report. The resize flag is still on, and the count
    // of 3 below shows that the continuing resize failure stays silent.
    view.adjustFontSize(1); // succeeds
    engine->failColors = true;
    view.adjustFontSize(1); // a new failure after a success is reported
    pump();
    EXPECT_EQ(errors.size(), 3u);

    engine->failFrame = true;
    // Two failing draws in a row give one report, as with the other operations.
    grab();
    grab();
    pump();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[3], "Terminal engine failed: frame.");
}

TEST_F(TerminalViewErrors, AFailedResizeIsTriedAgainAtTheNextLayout) {
    TerminalView &view = makeView();
    engine->failResize = true;
    sizeForGrid(40, 10);
    // A failed resize is not recorded as the previous size, and that is what lets the next layout
    // try again.
    EXPECT_NE(view.previousSize(), TerminalSize(40, 10));
    engine->failResize = false;
    // One pixel more still makes 40 columns, so the retry comes from the unrecorded size and not
    // from a new grid.
    view.resize(view.size() + QSize(1, 0));
    EXPECT_EQ(view.previousSize(), TerminalSize(40, 10));
}

TEST_F(TerminalViewErrors, OutputRedrawsAndTellsThePane) {
    TerminalView &view = makeView();
    // The callback shares ownership of the counter because the fixture's view outlives the locals
    // of this test.
    auto outputs = std::make_shared<int>(0);
    view.onOutput = [outputs] { ++*outputs; };
    grab();
    ASSERT_FALSE(view.needsDisplay());
    // Calls the session's change callback directly, so no real child output is needed.
    session->onChange();
    EXPECT_TRUE(view.needsDisplay());
    EXPECT_EQ(*outputs, 1);
}

} // namespace
} // namespace vesk
