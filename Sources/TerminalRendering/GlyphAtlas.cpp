/*
 * Packs glyph bitmaps into pages and remembers where each key landed. ensure runs insert, which
 * looks a key up or draws it with rasterize and copies it into the last page; when a budget runs
 * out, ensure empties the atlas and tries once more. textures then uploads the pages changed since
 * its last call, so it has to follow ensure for a frame to see its new glyphs. An AtlasGlyph holds
 * a page index, so those obtained before a reset must not be used after it.
 */
#include "GlyphAtlas.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include <QPainter>

#include <map>

#include "MetalContext.h"
#include "TerminalDecorations.h"
#include "TerminalFont.h"
#include "TerminalRenderError.h"

namespace vesk {

namespace {

// The seed is shifted into itself, so the order of the calls affects the result and two fields
// with swapped values normally hash differently.
void combine(std::size_t &seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

} // namespace

// Only values that operator== compares may be mixed in, or equal keys could hash apart and miss
// their entry. A field left out would merely cause more collisions.
std::size_t GlyphKeyHash::operator()(const GlyphKey &key) const {
    std::size_t seed = qHash(key.text);
    combine(seed, std::hash<std::string>{}(key.fontName));
    for (double value : {key.fontSize, key.scale, key.cellWidth, key.offset, key.decorationPhase}) {
        combine(seed, std::hash<double>{}(value));
    }
    for (long value : {key.pixelWidth, key.pixelHeight, key.columns}) combine(seed, std::hash<long>{}(value));
    combine(seed, key.foreground);
    combine(seed, key.flags);
    combine(seed, static_cast<std::size_t>(key.underline));
    combine(seed, key.underlineColor);
    for (const TerminalTextCluster &cluster : key.clusters) {
        combine(seed, static_cast<std::size_t>(cluster.utf16Offset));
        combine(seed, static_cast<std::size_t>(cluster.column));
    }
    return seed;
}

GlyphAtlas::GlyphAtlas(MetalContext *device, long pageSize, long maximumPages)
    : device_(device), pageSize_(pageSize), maximumPages_(maximumPages) {}

std::size_t GlyphAtlas::cost(const GlyphKey &key) {
    // An estimate for the key budget, not an exact size: five ASCII letters, a 10-byte font name
    // and two clusters cost 5 + 10 + 32 + 120 = 167.
    return static_cast<std::size_t>(key.text.toUtf8().size()) + key.fontName.size() + 16 * key.clusters.size() + 120;
}

void GlyphAtlas::insert(const std::vector<GlyphKey> &keys, std::vector<AtlasGlyph> *found) {
    if (found != nullptr) {
        found->clear();
        found->reserve(keys.size());
    }
    for (const GlyphKey &key : keys) {
        // A key that occurs twice in the list is drawn once, and its second occurrence counts as a
        // hit.
        if (const auto entry = entries_.find(key); entry != entries_.end()) {
            ++hits_;
            if (found != nullptr) found->push_back(entry->second);
            continue;
        }
        const std::size_t keyCost = cost(key);
        // The 2 is a free pixel on either side, so a 512-pixel page takes glyphs up to 510. A
        // larger one fails again after the reset, and its error reaches the caller of ensure.
        if (key.pixelWidth < 1 || key.pixelHeight < 1 || pageSize_ < key.pixelWidth + 2 ||
            pageSize_ < key.pixelHeight + 2 || entries_.size() >= maximumEntries || keyBytes_ + keyCost > maximumKeyBytes) {
            throw TerminalRenderError::budget("glyph cache");
        }
        if (pages_.empty()) pages_.emplace_back(pageSize_);
        Page *page = &pages_.back();
        // Glyphs fill rows from the left with one free pixel between them. On a 64-pixel page, two
        // glyphs of 30 by 20 start at x 1 and 32; a third would need 63 + 30 + 1, so it opens a
        // row at y 1 + 20 + 1 = 22.
        if (page->x + key.pixelWidth + 1 > pageSize_) {
            page->x = 1;
            page->y += page->rowHeight + 1;
            page->rowHeight = 0;
        }
        // Only the last page is ever filled; room left on earlier pages stays unused until a
        // reset.
        if (page->y + key.pixelHeight + 1 > pageSize_) {
            if (static_cast<long>(pages_.size()) >= maximumPages_) throw TerminalRenderError::budget("atlas pages");
            pages_.emplace_back(pageSize_);
            // emplace_back may move the pages in memory, so the old pointer must not be used any
            // more.
            page = &pages_.back();
        }
        ++rasterizations_;
        std::vector<std::uint8_t> bitmap(static_cast<std::size_t>(key.pixelWidth * key.pixelHeight * 4), 0);
        rasterize(key, bitmap.data());
        const std::size_t rowBytes = static_cast<std::size_t>(key.pixelWidth) * 4;
        for (long row = 0; row < key.pixelHeight; ++row) {
            // Copied row by row because a page row is longer than a bitmap row.
            std::memcpy(page->pixels.data() + (static_cast<std::size_t>((page->y + row) * pageSize_ + page->x) * 4),
                        bitmap.data() + rowBytes * static_cast<std::size_t>(row), rowBytes);
        }
        const double side = static_cast<double>(pageSize_);
        const AtlasGlyph glyph{static_cast<long>(pages_.size()) - 1,
                               QRectF(page->x / side, page->y / side, key.pixelWidth / side, key.pixelHeight / side)};
        // The entry and the counters below change only once drawing has succeeded, so a throw from
        // rasterize leaves no entry without pixels.
        entries_.emplace(key, glyph);
        if (found != nullptr) found->push_back(glyph);
        page->x += key.pixelWidth + 1;
        page->rowHeight = std::max(page->rowHeight, key.pixelHeight);
        page->dirty = true;
        keyBytes_ += keyCost;
    }
}

void GlyphAtlas::ensure(const std::vector<GlyphKey> &keys, std::vector<AtlasGlyph> *found) {
    try {
        insert(keys, found);
    } catch (const TerminalRenderError &error) {
        // Errors other than an exhausted budget would not be cured by a reset. The second insert
        // clears found and repeats the whole list, since places gathered before the reset are
        // void; if the list alone is too big, it throws to the caller.
        if (error.kind() != TerminalRenderError::Kind::budget) throw;
        reset();
        insert(keys, found);
    }
}

std::vector<std::shared_ptr<MetalTexture>> GlyphAtlas::textures() {
    std::vector<std::shared_ptr<MetalTexture>> result;
    result.reserve(pages_.size());
    for (Page &page : pages_) {
        if (page.dirty) {
            // A page's texture is never written again once filled: a frame in flight may still read it.
            std::shared_ptr<MetalTexture> texture =
                device_ == nullptr ? nullptr
                                   : device_->makeTexture({pageSize_, pageSize_, MetalPixelFormat::rgba8Unorm,
                                                           MetalTextureUsage::shaderRead, false},
                                                          page.pixels.data());
            // The page is still dirty at this point, so a later call tries the upload again.
            if (!texture) throw TerminalRenderError::unavailable("atlas texture allocation");
            page.texture = std::move(texture);
            page.dirty = false;
        }
        result.push_back(page.texture);
    }
    return result;
}

void GlyphAtlas::reset() {
    // Pages and entries have to go together, because entries refer to pages by index. Textures
    // already handed out live on through their shared pointers.
    pages_.clear();
    entries_.clear();
    keyBytes_ = 0;
    ++resets_;
}

namespace {

// The font of a key: resolved once per name and size (fontconfig is slow to ask), with an unknown
// name falling back to the monospace face.
std::shared_ptr<const TerminalFont> fontFor(const std::string &name, double size) {
    static std::map<std::pair<std::string, double>, std::shared_ptr<const TerminalFont>> fonts;
    auto &font = fonts[{name, size}];
    if (!font) font = TerminalFont::resolve(size, name);
    return font;
}

} // namespace

void GlyphAtlas::rasterize(const GlyphKey &key, std::uint8_t *pixels) {
    // The image wraps the caller's buffer without copying, so painting writes straight into
    // pixels.
    QImage image(pixels, static_cast<int>(key.pixelWidth), static_cast<int>(key.pixelHeight),
                 static_cast<qsizetype>(key.pixelWidth * 4), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) throw TerminalRenderError::unavailable("glyph bitmap context");
    QPainter painter(&image);
    if (!painter.isActive()) throw TerminalRenderError::unavailable("glyph bitmap context");
    // Points from the top-left, y downwards: Qt's own orientation, so only the scale is set.
    painter.scale(key.scale, key.scale);

    const std::shared_ptr<const TerminalFont> base = fontFor(key.fontName, key.fontSize);
    const std::shared_ptr<const TerminalFont> font =
        base->withTraits((key.flags & TerminalCell::bold) != 0, (key.flags & TerminalCell::italic) != 0);
    QColor color = QColor::fromRgb(key.foreground & 0xFFFFFF);
    color.setAlphaF((key.flags & TerminalCell::faint) ? 0.55F : 1.0F);
    // The whole run's text shifted left by the slice's offset: only the slice lands in the bitmap.
    if (key.clusters.empty()) {
        TerminalTextDrawing::drawPlain(key.text, *font, color, QPointF(-key.offset, 0), painter);
    } else {
        TerminalTextDrawing::drawShaped(key.text, key.clusters, key.columns, key.cellWidth, *font, color,
                                        QPointF(-key.offset, 0), painter);
    }

    const TerminalCell cell(0, 0, "", 1, key.foreground, 0, key.flags, key.underline, key.underlineColor);
    // The painter is scaled, so the size is given in points: 20 pixels at scale 2 are 10 points.
    const QRectF rect(key.decorationPhase, 0, static_cast<double>(key.pixelWidth) / key.scale,
                      static_cast<double>(key.pixelHeight) / key.scale);
    // Segments are computed from x = decorationPhase and shifted back by it when filled, so
    // whatever depends on that position can carry on from one slice to the next. They are painted
    // after the text and therefore over it.
    for (const TerminalDecoration &decoration : TerminalDecorations::segments(cell, rect, *base, key.scale)) {
        QColor fill = QColor::fromRgb(decoration.color & 0xFFFFFF);
        fill.setAlphaF(static_cast<float>(decoration.alpha));
        painter.fillRect(decoration.rect.translated(-key.decorationPhase, 0), fill);
    }
}

} // namespace vesk
