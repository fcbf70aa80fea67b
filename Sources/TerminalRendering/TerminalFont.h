#pragma once

// The terminal font: one face found through fontconfig at a size in points, shaped with
// HarfBuzz and rasterised with FreeType. The view measures its cells with it, native drawing
// and the glyph atlas draw with it, and the render scene carries it.
//
// Points are device-independent pixels: a 14 pt font is rasterised 14 pixels high at scale 1
// and 28 at scale 2. Metrics are the face's design units scaled to the size without rounding,
// with FreeType's signs: the descender and the underline position are negative.
//
// Fonts are shared and immutable from outside; their caches (shaped texts, glyph bitmaps,
// fallback faces) grow behind the scenes. Main thread only.

#include <QImage>
#include <QStringView>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk {

namespace font_detail {
struct Face;
struct FallbackList;
} // namespace font_detail

class TerminalFont : public std::enable_shared_from_this<TerminalFont> {
public:
    // One glyph of a shaped text: its index in its font, its position in points from the
    // text's origin on the baseline (y grows upwards, as HarfBuzz has it) and the UTF-16
    // index of the text where its cluster starts.
    struct Glyph {
        std::uint32_t index;
        double x;
        double y;
        std::uint32_t cluster;
    };
    // Consecutive glyphs drawn with one font (the font itself or a fallback face).
    struct GlyphRun {
        const TerminalFont *font; // lives as long as the font that shaped the text
        std::vector<Glyph> glyphs;
    };
    // A text laid out left to right on one line.
    struct Line {
        std::vector<GlyphRun> runs;
        // The pen position, in points, where the text at each UTF-16 index begins; one more
        // entry than the text has units, the last being the line's width.
        std::vector<double> offsets;
        double width() const { return offsets.empty() ? 0 : offsets.back(); }
        double offset(std::size_t utf16Index) const;
    };
    // A glyph's bitmap at one pixel size: grayscale coverage (Format_Alpha8) or, for colour
    // glyphs, premultiplied colour. `left` and `top` place the bitmap's top-left pixel from the
    // pen position on the baseline, in pixels (top counts upwards).
    struct Bitmap {
        QImage image;
        int left = 0;
        int top = 0;
        bool color = false;
        // Tinted copies of a coverage bitmap, by premultiplied colour and device pixel ratio; a
        // handful per glyph (native drawing's).
        struct Tint {
            std::uint32_t color;
            double scale;
            QImage image;
        };
        mutable std::vector<Tint> tinted;
    };

    // The face of that family at the size (a family matches when fontconfig's match has that
    // family name, ignoring case, or that PostScript name); without a family, an empty one or
    // one not installed, the regular face of the "monospace" alias. A size that is not finite
    // or not above 0 is taken as 14.
    static std::shared_ptr<const TerminalFont> resolve(double size, const std::optional<std::string> &family);

    ~TerminalFont();
    TerminalFont(const TerminalFont &) = delete;
    TerminalFont &operator=(const TerminalFont &) = delete;

    double pointSize() const { return pointSize_; }
    const std::string &fontName() const;   // the face's PostScript name
    const std::string &familyName() const; // the family as fontconfig names it first
    bool isBold() const;
    bool isItalic() const;
    double ascender() const;
    double descender() const; // negative below the baseline
    double leading() const;   // line height beyond ascender - descender
    double underlinePosition() const; // the underline's offset from the baseline, negative below
    double underlineThickness() const;

    // This family's own face with the trait added, at this size; this font when the family has
    // no such face (nothing is synthesised).
    std::shared_ptr<const TerminalFont> withTraits(bool bold, bool italic) const;

    // The text shaped left to right with this font. Clusters that this face cannot show (glyph 0)
    // are shaped again with the first fallback face whose characters cover them. Throws
    // TerminalRenderError::unavailable("contextual text typesetter") when shaping cannot run.
    const Line &shape(QStringView text) const;
    // The unrounded width of the shaped text in points.
    double advance(QStringView text) const { return shape(text).width(); }

    // The glyph rasterised at the font's size times the scale, squeezed or stretched horizontally
    // by `horizontalScale` (a transform in the rasteriser, never a scaled bitmap). Null image for
    // glyphs without ink. Cached per glyph, pixel size and horizontal scale.
    const Bitmap &bitmap(std::uint32_t glyph, double scale, double horizontalScale = 1.0) const;

private:
    TerminalFont(std::shared_ptr<font_detail::Face> face, double pointSize);
    std::shared_ptr<const TerminalFont> converted(bool bold, bool italic) const;
    // The first face after this one that covers `needed`; with `colourOnly` only colour faces.
    const TerminalFont *fallback(const std::u32string &needed, bool colourOnly) const;
    void shapeInto(Line &line, QStringView text) const;
    const Bitmap &rasterised(std::uint32_t glyph, double scale, double horizontalScale) const;

    std::shared_ptr<font_detail::Face> face_;
    double pointSize_;

    mutable std::unordered_map<std::u16string, Line> shaped_;
    mutable std::array<const Line *, 128> asciiLines_{}; // entries of shaped_, by character
    // Entries of the face's bitmaps at one scale, unsqueezed, by glyph.
    mutable std::array<const Bitmap *, 512> smallBitmaps_{};
    mutable double smallBitmapsScale_ = 0;
    mutable std::uint64_t smallBitmapsClears_ = 0;
    mutable std::unique_ptr<font_detail::FallbackList> fallbacks_;
    mutable std::shared_ptr<const TerminalFont> bold_, italic_;
};

} // namespace vesk
