/*
 * Drives GlyphAtlas through ensure and reads the outcome from its entries, pages and counters. The
 * keys carry sizes but mostly no text, which leaves placement, caching and limits as the things
 * under test. When a call does not fit, the atlas empties itself once and places that call's keys
 * again; if they still do not fit, ensure throws a budget error.
 */
#include <gtest/gtest.h>

#include "TerminalRendering/GlyphAtlas.h"
#include "TerminalRendering/TerminalRenderError.h"

using namespace vesk;

namespace {

// A key without text or decorations: packing is all it exercises.
GlyphKey blank(long width, long height, double offset = 0, double phase = 0) {
    // Offset and phase take no room on a page, so the tests vary them to get distinct keys of
    // equal size.
    GlyphKey key;
    key.fontName = "DejaVuSansMono";
    key.fontSize = 14;
    key.scale = 1;
    key.pixelWidth = width;
    key.pixelHeight = height;
    key.offset = offset;
    key.decorationPhase = phase;
    return key;
}

void expectBudget(const std::function<void()> &work, const std::string &text) {
    try {
        work();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const TerminalRenderError &error) {
        EXPECT_EQ(error.kind(), TerminalRenderError::Kind::budget);
        EXPECT_EQ(error.text(), text);
    }
}

} // namespace

TEST(GlyphAtlas, KeysNeedAPixelOfMarginOnEverySide) {
    GlyphAtlas atlas(nullptr, 64, 1);
    atlas.ensure({blank(62, 20)});
    ASSERT_EQ(atlas.entries().size(), 1u);
    const AtlasGlyph glyph = atlas.entries().begin()->second;
    // 62 pixels and a margin on both sides fill the 64-pixel page exactly; the uv rectangle leaves
    // the margin out.
    EXPECT_EQ(glyph.uv, QRectF(1 / 64.0, 1 / 64.0, 62 / 64.0, 20 / 64.0));

    // 63 pixels would need 65 with the margins, in either direction, and a width of 0 is refused
    // too.
    for (const GlyphKey &key : {blank(63, 20), blank(20, 63), blank(0, 20)}) {
        GlyphAtlas empty(nullptr, 64, 4);
        expectBudget([&] { empty.ensure({key}); }, "glyph cache");
        EXPECT_EQ(empty.resets(), 1) << "tried again once, on an empty atlas";
    }
}

TEST(GlyphAtlas, PacksShelvesAndCountsHitsAndRasterisations) {
    GlyphAtlas atlas(nullptr, 64, 2);
    const GlyphKey a = blank(30, 10), b = blank(30, 12), c = blank(30, 5);
    atlas.ensure({a, a, b, c});
    EXPECT_EQ(atlas.rasterizations(), 3);
    EXPECT_EQ(atlas.hits(), 1);
    // b starts at 1 + 30 + 1 = 32 and ends at 62, so c finds no room beside it. The next shelf
    // starts at 1 + 12 + 1 = 14, set by b's height and not a's.
    EXPECT_EQ(atlas.entries().at(a).uv.topLeft() * 64, QPointF(1, 1));
    EXPECT_EQ(atlas.entries().at(b).uv.topLeft() * 64, QPointF(32, 1));
    EXPECT_EQ(atlas.entries().at(c).uv.topLeft() * 64, QPointF(1, 14)) << "a new shelf below the tallest";
    EXPECT_EQ(atlas.keyBytes(), 3 * (14 + 120u));

    // Offset and phase are part of the key.
    atlas.ensure({blank(30, 10, 8), blank(30, 10, 0, 3)});
    EXPECT_EQ(atlas.entries().size(), 5u);
}

TEST(GlyphAtlas, FullPagesResetOnceAndKeepEveryKeyOfTheCall) {
    GlyphAtlas atlas(nullptr, 64, 4);
    std::vector<GlyphKey> filling;
    for (int i = 0; i < 4; ++i) filling.push_back(blank(60, 60, i)); // one key fills a page
    atlas.ensure(filling);
    EXPECT_EQ(atlas.pages().size(), 4u);
    EXPECT_EQ(atlas.resets(), 0);

    // The reset also throws out filling[3], which was cached, so it has to be placed again
    // together with the new key. Two entries show that it was.
    const std::vector<GlyphKey> next{filling[3], blank(60, 60, 9)};
    atlas.ensure(next);
    EXPECT_EQ(atlas.resets(), 1);
    EXPECT_EQ(atlas.entries().size(), 2u);
    for (const GlyphKey &key : next) EXPECT_TRUE(atlas.entries().contains(key));

    std::vector<GlyphKey> tooMany(filling);
    tooMany.push_back(blank(60, 60, 10));
    // Five keys that each need a page cannot fit on four, even after a reset.
    expectBudget([&] { atlas.ensure(tooMany); }, "atlas pages");
}

TEST(GlyphAtlas, EntryAndKeyByteLimits) {
    GlyphAtlas atlas(nullptr, 1024, 1);
    std::vector<GlyphKey> keys;
    // Small enough to reach the entry limit first: 8192 keys of 134 bytes are about 1.1 MB, well
    // below the limit on key bytes.
    for (int i = 0; i < 8192; ++i) keys.push_back(blank(1, 1, i));
    atlas.ensure(keys);
    EXPECT_EQ(atlas.entries().size(), 8192u);
    atlas.ensure({blank(1, 1, -1)});
    EXPECT_EQ(atlas.resets(), 1);
    EXPECT_EQ(atlas.entries().size(), 1u);

    keys.push_back(blank(1, 1, 8192));
    expectBudget([&] { atlas.ensure(keys); }, "glyph cache");

    // 2 MiB of keys: one long text costs its bytes plus the fixed part.
    GlyphKey wide = blank(1, 1);
    // One byte over the limit; chopping one character then lands exactly on it, which is still
    // accepted.
    wide.text = QString(static_cast<qsizetype>(GlyphAtlas::maximumKeyBytes - GlyphAtlas::cost(wide) + 1), QChar(u'x'));
    GlyphAtlas fresh(nullptr, 1024, 1);
    expectBudget([&] { fresh.ensure({wide}); }, "glyph cache");
    wide.text.chop(1);
    fresh.ensure({wide});
    EXPECT_EQ(fresh.keyBytes(), GlyphAtlas::maximumKeyBytes);
}
