#pragma once

// Text rasterised once on the CPU with the native drawing code and kept in square pages, keyed by
// everything that changes its pixels; changed pages are uploaded as new textures, and the atlas
// starts over when it runs out of room.

#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "MetalResources.h"
#include "TerminalCore/TerminalUnderline.h"
#include "TerminalTextDrawing.h"

namespace vesk {

class MetalContext;

struct GlyphKey {
    QString text; // the whole run's text, also for a slice of it
    std::string fontName;
    double fontSize = 0;
    double scale = 0;
    long pixelWidth = 0;
    long pixelHeight = 0;
    std::uint32_t foreground = 0;
    std::uint16_t flags = 0;
    std::vector<TerminalTextCluster> clusters;
    double cellWidth = 0;
    long columns = 0;
    double offset = 0; // points from the run's start to the bitmap's left edge
    TerminalUnderline underline = TerminalUnderline::none;
    std::uint32_t underlineColor = 0;
    double decorationPhase = 0;

    friend bool operator==(const GlyphKey &, const GlyphKey &) = default;
};

struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey &key) const;
};

struct AtlasGlyph {
    long page = 0;
    QRectF uv; // in page coordinates 0 to 1, y from the top
};

class GlyphAtlas {
public:
    static constexpr std::size_t maximumEntries = 8'192;
    static constexpr std::size_t maximumKeyBytes = 2'097'152;

    struct Page {
        explicit Page(long pageSize) : pixels(static_cast<std::size_t>(pageSize * pageSize * 4), 0) {}
        std::vector<std::uint8_t> pixels; // RGBA premultiplied, rows from the top
        long x = 1;
        long y = 1;
        long rowHeight = 0;
        std::shared_ptr<MetalTexture> texture;
        bool dirty = true;
    };

    // `device` may be null for an atlas that is never uploaded (tests of the packing).
    GlyphAtlas(MetalContext *device, long pageSize, long maximumPages);

    // Throws TerminalRenderError; afterwards every key of the list has an entry. With `found`,
    // also gives each key's entry in list order, sparing the caller a second lookup.
    void ensure(const std::vector<GlyphKey> &keys, std::vector<AtlasGlyph> *found = nullptr);
    // One texture per page showing its current pixels; needs a current context. Throws.
    std::vector<std::shared_ptr<MetalTexture>> textures();
    void reset();

    const std::unordered_map<GlyphKey, AtlasGlyph, GlyphKeyHash> &entries() const { return entries_; }
    const std::vector<Page> &pages() const { return pages_; }
    long pageSize() const { return pageSize_; }
    long maximumPages() const { return maximumPages_; }
    std::int64_t resets() const { return resets_; }
    std::int64_t rasterizations() const { return rasterizations_; }
    std::int64_t hits() const { return hits_; }
    std::size_t keyBytes() const { return keyBytes_; }

    static std::size_t cost(const GlyphKey &key);
    // Draws one key into a zeroed RGBA premultiplied bitmap of its pixel size. Throws.
    static void rasterize(const GlyphKey &key, std::uint8_t *pixels);

private:
    void insert(const std::vector<GlyphKey> &keys, std::vector<AtlasGlyph> *found);

    MetalContext *device_;
    long pageSize_;
    long maximumPages_;
    std::vector<Page> pages_;
    std::unordered_map<GlyphKey, AtlasGlyph, GlyphKeyHash> entries_;
    std::int64_t resets_ = 0;
    std::int64_t rasterizations_ = 0;
    std::int64_t hits_ = 0;
    std::size_t keyBytes_ = 0;
};

} // namespace vesk
