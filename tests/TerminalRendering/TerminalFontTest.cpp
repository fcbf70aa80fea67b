#include <gtest/gtest.h>

#include <cmath>

#include "TerminalRendering/TerminalFont.h"
#include "TerminalRendering/TerminalRenderError.h"

namespace vesk {
namespace {

struct ResolveCase {
    std::optional<std::string> family;
    const char *fontName;
};

TEST(TerminalFont, ResolvesFamiliesAndPostScriptNamesElseMonospace) {
    const ResolveCase cases[] = {
        {"DejaVu Sans Mono", "DejaVuSansMono"},
        {"dejavu sans", "DejaVuSans"},            // the family name ignoring case
        {"DejaVuSansMono-Bold", "DejaVuSansMono-Bold"}, // a PostScript name
        {"Sans", "DejaVuSansMono"},               // an alias is no family of its own
        {"No Such Family", "DejaVuSansMono"},
        {"", "DejaVuSansMono"},
        {std::nullopt, "DejaVuSansMono"},
    };
    for (const ResolveCase &c : cases) {
        auto font = TerminalFont::resolve(14, c.family);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->fontName(), c.fontName) << c.family.value_or("(none)");
        EXPECT_EQ(font->pointSize(), 14);
    }
}

TEST(TerminalFont, MetricsAreDesignUnitsScaledWithFreeTypesSigns) {
    auto font = TerminalFont::resolve(14, "DejaVu Sans Mono");
    ASSERT_NE(font, nullptr);
    // DejaVu Sans Mono: 2048 units per em, ascender 1901, descender -483, "M" advances 1233.
    EXPECT_DOUBLE_EQ(font->ascender(), 1901.0 * 14 / 2048);
    EXPECT_DOUBLE_EQ(font->descender(), -483.0 * 14 / 2048);
    EXPECT_LT(font->underlinePosition(), 0);
    EXPECT_GT(font->underlineThickness(), 0);
    EXPECT_DOUBLE_EQ(font->advance(u"M"), 1233.0 * 14 / 2048); // unhinted, unrounded
    EXPECT_EQ(std::ceil(font->ascender() - font->descender() + font->leading() + 3), 20);
    auto big = TerminalFont::resolve(28, "DejaVu Sans Mono");
    EXPECT_DOUBLE_EQ(big->advance(u"M"), 2 * font->advance(u"M"));
}

TEST(TerminalFont, NonPositiveOrNonFiniteSizesAre14) {
    for (double size : {0.0, -3.0, double(INFINITY), double(NAN)}) EXPECT_EQ(TerminalFont::resolve(size, std::nullopt)->pointSize(), 14);
}

TEST(TerminalFont, TraitsTakeTheFamilysOwnFacesOrKeepTheFace) {
    auto font = TerminalFont::resolve(14, "DejaVu Sans Mono");
    EXPECT_EQ(font->withTraits(true, false)->fontName(), "DejaVuSansMono-Bold");
    EXPECT_EQ(font->withTraits(false, true)->fontName(), "DejaVuSansMono-Oblique");
    EXPECT_EQ(font->withTraits(true, true)->fontName(), "DejaVuSansMono-BoldOblique");
    EXPECT_TRUE(font->withTraits(true, true)->isBold());
    EXPECT_EQ(font->withTraits(true, false)->pointSize(), 14);
    // A family with a regular face only: nothing is synthesised.
    auto math = TerminalFont::resolve(14, "DejaVu Math TeX Gyre");
    ASSERT_EQ(math->familyName(), "DejaVu Math TeX Gyre");
    EXPECT_EQ(math->withTraits(true, true).get(), math.get());
}

TEST(TerminalFont, ShapesUtf16ClustersLeftToRight) {
    auto font = TerminalFont::resolve(14, "DejaVu Sans Mono");
    const QString text = QString::fromUtf8("a\u0301b"); // a + combining acute, b
    const TerminalFont::Line &line = font->shape(text);
    ASSERT_EQ(line.offsets.size(), 4u);
    EXPECT_EQ(line.offsets[0], 0);
    EXPECT_DOUBLE_EQ(line.offset(2), font->advance(u"a")); // b begins after the accented a
    EXPECT_DOUBLE_EQ(line.width(), 2 * font->advance(u"M"));
    ASSERT_EQ(line.runs.size(), 1u);
    EXPECT_EQ(line.runs[0].glyphs.back().cluster, 2u);
}

TEST(TerminalFont, ClustersWithoutAGlyphUseTheFirstFallbackThatCoversThem) {
    auto font = TerminalFont::resolve(14, "DejaVu Sans Mono");
    // Hebrew is not in the monospaced face, but in DejaVu Sans.
    const TerminalFont::Line &line = font->shape(QString::fromUtf8("x\u05D0y"));
    ASSERT_EQ(line.runs.size(), 3u);
    EXPECT_EQ(line.runs[0].font, font.get());
    EXPECT_EQ(line.runs[1].font->familyName(), "DejaVu Sans");
    EXPECT_NE(line.runs[1].glyphs[0].index, 0u);
    EXPECT_EQ(line.runs[1].glyphs[0].cluster, 1u);
    EXPECT_EQ(line.runs[2].font, font.get());
    EXPECT_GT(line.offset(2), line.offset(1));
}

TEST(TerminalFont, AClusterMissingAGlyphGoesWholeToTheFallback) {
    auto font = TerminalFont::resolve(14, "DejaVu Sans Mono");
    struct Case {
        const char *name;
        QString text;
        qsizetype start, length; // the cluster the monospaced face lacks a glyph of
    };
    const Case cases[] = {
        // The selector alone has a (blank) glyph here, as the joiners of an emoji sequence do.
        {"letter and selector", QString::fromUtf8("x\u05D0\uFE0Fy"), 1, 2},
        // The base letter is here, its mark is not: no second "a" beside the fallback's.
        {"letter and mark", QString::fromUtf8("a\u0483b"), 0, 2},
        // No face has this selector; the shaper hides it, so it keeps no face from the letter.
        {"selector no face has", QString::fromUtf8("x\u05D0\U000E0100y"), 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalFont::Line &line = font->shape(c.text);
        const TerminalFont *fallback = nullptr;
        std::size_t clusterGlyphs = 0;
        for (const TerminalFont::GlyphRun &run : line.runs) {
            for (const TerminalFont::Glyph &glyph : run.glyphs) {
                EXPECT_NE(glyph.index, 0u);
                if (glyph.cluster != std::uint32_t(c.start)) {
                    EXPECT_EQ(run.font, font.get());
                    continue;
                }
                EXPECT_NE(run.font, font.get());
                if (fallback == nullptr) fallback = run.font;
                EXPECT_EQ(run.font, fallback) << "one face for the whole cluster";
                ++clusterGlyphs;
            }
        }
        ASSERT_NE(fallback, nullptr);
        // Exactly the glyphs the fallback itself gives the cluster, nothing left of the first try.
        std::size_t own = 0;
        for (const TerminalFont::GlyphRun &run : fallback->shape(c.text.sliced(c.start, c.length)).runs) own += run.glyphs.size();
        EXPECT_EQ(clusterGlyphs, own);
    }
}

TEST(TerminalFont, EmojiPresentationTakesAColourFace) {
    auto font = TerminalFont::resolve(14, "DejaVu Sans Mono");
    // The monospaced face has its own outline heart; U+FE0F asks for the emoji.
    const TerminalFont::Line &heart = font->shape(QString::fromUtf8("x\u2764\uFE0Fy"));
    ASSERT_EQ(heart.runs.size(), 3u);
    EXPECT_EQ(heart.runs[0].font, font.get());
    const TerminalFont *emoji = heart.runs[1].font;
    ASSERT_NE(emoji, font.get());
    EXPECT_TRUE(emoji->bitmap(heart.runs[1].glyphs[0].index, 1).color) << emoji->familyName();
    EXPECT_EQ(heart.runs[1].glyphs[0].cluster, 1u);
    EXPECT_EQ(heart.runs[2].font, font.get());
    // Without the selector the heart stays the face's own.
    const TerminalFont::Line &plain = font->shape(QString::fromUtf8("x\u2764y"));
    ASSERT_EQ(plain.runs.size(), 1u);
    EXPECT_EQ(plain.runs[0].font, font.get());
}

TEST(TerminalFont, BitmapsArePointsTimesScaleAndSqueezedByTheRasteriser) {
    auto font = TerminalFont::resolve(14, "DejaVu Sans Mono");
    const std::uint32_t m = font->shape(u"M").runs[0].glyphs[0].index;
    const TerminalFont::Bitmap &one = font->bitmap(m, 1);
    const TerminalFont::Bitmap &two = font->bitmap(m, 2);
    ASSERT_FALSE(one.image.isNull());
    EXPECT_EQ(one.image.format(), QImage::Format_Alpha8);
    // The capital's height is about 0.73 em: 10 px at 14 px, 20 at 28.
    EXPECT_NEAR(one.image.height(), 10, 1);
    EXPECT_NEAR(two.image.height(), 2 * one.image.height(), 1);
    EXPECT_NEAR(one.top, one.image.height(), 1); // standing on the baseline
    const TerminalFont::Bitmap &half = font->bitmap(m, 2, 0.5);
    EXPECT_NEAR(half.image.width(), two.image.width() / 2.0, 1.5);
    EXPECT_EQ(half.image.height(), two.image.height());
    EXPECT_EQ(&font->bitmap(m, 2), &two); // cached
    EXPECT_TRUE(font->bitmap(font->shape(u" ").runs[0].glyphs[0].index, 1).image.isNull());
}

} // namespace
} // namespace vesk
