/*
 * Finds fonts through fontconfig, shapes text with HarfBuzz and rasterises glyphs with FreeType.
 * resolve picks and opens a face; shape turns text into runs of positioned glyphs, handing
 * clusters the face lacks to fallback fonts; bitmap then gives the image of a glyph of a run's
 * font. An open face is shared by fonts of all sizes, along with its bitmap cache and FreeType's
 * current size and transform, while shaped texts, bold and italic variants and fallbacks belong to
 * one font. The const methods change these caches without a lock, so calls that share a face must
 * not overlap.
 */
#include "TerminalFont.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "TerminalRenderError.h"

namespace vesk {

namespace font_detail {

namespace {

constexpr double defaultPointSize = 14;
// Bounds for the caches; a terminal uses a few hundred distinct texts and glyphs at a time.
constexpr std::size_t maximumShapedTexts = 4096;
constexpr std::size_t maximumBitmaps = 8192;
constexpr std::size_t maximumTintsPerGlyph = 4;

FT_Library library() {
    // One FreeType instance for the process, kept until exit (faces are cached for as long).
    static FT_Library instance = [] {
        FT_Library made = nullptr;
        // The null is kept like a good instance would be, and openFace then returns null for every
        // pattern.
        if (FT_Init_FreeType(&made) != 0) made = nullptr;
        return made;
    }();
    return instance;
}

FcConfig *fontconfig() {
    static FcConfig *config = [] {
        FcInit();
        return FcConfigGetCurrent();
    }();
    return config;
}

// The bytes are taken as unsigned char because std::tolower is undefined for negative values other
// than EOF.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Copies the value, which belongs to the pattern and dies with it. A missing value comes back as
// an empty string, which is also what ends the loop in patternFamilies.
std::string patternString(FcPattern *pattern, const char *object, int index = 0) {
    FcChar8 *value = nullptr;
    if (FcPatternGetString(pattern, object, index, &value) != FcResultMatch || value == nullptr) return {};
    return reinterpret_cast<const char *>(value);
}

int patternInteger(FcPattern *pattern, const char *object, int fallback) {
    int value = 0;
    return FcPatternGetInteger(pattern, object, 0, &value) == FcResultMatch ? value : fallback;
}

std::vector<std::string> patternFamilies(FcPattern *pattern) {
    std::vector<std::string> families;
    for (int i = 0;; ++i) {
        std::string family = patternString(pattern, FC_FAMILY, i);
        if (family.empty()) break;
        families.push_back(std::move(family));
    }
    return families;
}

bool hasFamily(FcPattern *pattern, std::string_view name) {
    for (const std::string &family : patternFamilies(pattern)) {
        if (equalIgnoringCase(family, name)) return true;
    }
    return false;
}

struct PatternDeleter {
    void operator()(FcPattern *pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// Both substitutions change the request and have to run before FcFontMatch, which relies on them.
// The result is the nearest font, not necessarily one of the requested family, so callers that
// need the family check it with hasFamily.
Pattern match(FcPattern *request) {
    FcConfigSubstitute(fontconfig(), request, FcMatchPattern);
    FcDefaultSubstitute(request);
    FcResult result = FcResultNoMatch;
    return Pattern(FcFontMatch(fontconfig(), request, &result));
}

Pattern matchFamily(const std::string &name, std::optional<int> weight, std::optional<int> slant) {
    Pattern request(FcPatternCreate());
    FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.c_str()));
    if (weight) FcPatternAddInteger(request.get(), FC_WEIGHT, *weight);
    if (slant) FcPatternAddInteger(request.get(), FC_SLANT, *slant);
    return match(request.get());
}

Pattern matchPostScriptName(const std::string &name) {
    fontconfig();
    Pattern request(FcPatternCreate());
    FcPatternAddString(request.get(), FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8 *>(name.c_str()));
    // A listed pattern carries only the properties named here. They are the ones openFace reads,
    // so leaving one out would silently give the face a default, such as a regular weight.
    FcObjectSet *objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT,
                                            FC_CHARSET, nullptr);
    FcFontSet *fonts = FcFontList(fontconfig(), request.get(), objects);
    FcObjectSetDestroy(objects);
    Pattern found;
    if (fonts != nullptr) {
        for (int i = 0; i < fonts->nfont && !found; ++i) {
            if (equalIgnoringCase(patternString(fonts->fonts[i], FC_POSTSCRIPT_NAME), name)) {
                // Duplicated because destroying the font set also frees the patterns in it.
                found.reset(FcPatternDuplicate(fonts->fonts[i]));
            }
        }
        FcFontSetDestroy(fonts);
    }
    return found;
}

} // namespace

struct Face {
    ~Face() {
        if (hb != nullptr) hb_font_destroy(hb);
        if (ft != nullptr) FT_Done_Face(ft);
        if (charset != nullptr) FcCharSetDestroy(charset);
    }

    std::string file;
    int index = 0;
    FT_Face ft = nullptr;
    hb_font_t *hb = nullptr;
    double unitsPerEm = 2048;
    std::string postScriptName;
    std::vector<std::string> families;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    FcCharSet *charset = nullptr;

    // The rasteriser's current size and transform, so that repeated glyphs skip resetting them.
    FT_F26Dot6 charSize = -1;
    // Neither -1 can come out of rasterised, whose sizes and transforms start at 1, so the first
    // glyph sets both.
    FT_Fixed transform = -1;
    std::unordered_map<std::uint64_t, TerminalFont::Bitmap> bitmaps;
    std::uint64_t clears = 0; // of `bitmaps`, which fonts remembering its entries watch
};

namespace {

// Faces stay open for the process: a terminal uses a handful, and their glyph caches are what
// keeps redraws cheap after a font change and back.
std::shared_ptr<Face> openFace(FcPattern *pattern) {
    // Allocated and never deleted, so that no face is closed while static objects are destroyed at
    // exit.
    static std::map<std::pair<std::string, int>, std::shared_ptr<Face>> *faces = new std::map<std::pair<std::string, int>, std::shared_ptr<Face>>();
    const std::string file = patternString(pattern, FC_FILE);
    const int index = patternInteger(pattern, FC_INDEX, 0);
    if (file.empty() || library() == nullptr) return nullptr;
    auto found = faces->find({file, index});
    if (found != faces->end()) return found->second;

    auto face = std::make_shared<Face>();
    face->file = file;
    face->index = index;
    if (FT_New_Face(library(), file.c_str(), index, &face->ft) != 0) {
        // The new Face is destroyed on return, and its destructor closes any ft that is not null.
        face->ft = nullptr;
        return nullptr;
    }
    hb_blob_t *blob = hb_blob_create_from_file(file.c_str());
    hb_face_t *hbFace = hb_face_create(blob, static_cast<unsigned>(index));
    // HarfBuzz objects are reference counted: the face keeps the blob and the font keeps the face.
    // Dropping the local references leaves both alive, so hbFace can still be asked for its units
    // further down.
    hb_blob_destroy(blob);
    face->hb = hb_font_create(hbFace);
    hb_face_destroy(hbFace);
    // Unhinted design-unit advances: the same fractional widths whatever the pixel size.
    hb_ot_font_set_funcs(face->hb);
    // A face without scalable outlines can report 0 units, and every metric is divided by this
    // number, so it must end up positive.
    const int upem = face->ft->units_per_EM > 0 ? face->ft->units_per_EM : static_cast<int>(hb_face_get_upem(hbFace));
    face->unitsPerEm = upem > 0 ? upem : 2048;
    // With the scale equal to the units per em, HarfBuzz answers in design units, and one shaped
    // face serves every point size. shapeRange converts: an advance of 1229 in a 2048 unit face at
    // 14 points is about 8.4 points.
    hb_font_set_scale(face->hb, static_cast<int>(face->unitsPerEm), static_cast<int>(face->unitsPerEm));

    face->postScriptName = patternString(pattern, FC_POSTSCRIPT_NAME);
    if (face->postScriptName.empty()) {
        if (const char *name = FT_Get_Postscript_Name(face->ft)) face->postScriptName = name;
    }
    face->families = patternFamilies(pattern);
    if (face->families.empty() && face->ft->family_name != nullptr) face->families.push_back(face->ft->family_name);
    face->weight = patternInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    face->slant = patternInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcCharSet *charset = nullptr;
    if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &charset) == FcResultMatch && charset != nullptr) {
        // FcCharSetCopy takes a reference of its own, since the pattern may be gone before the
        // face; the destructor gives it back.
        face->charset = FcCharSetCopy(charset);
    }
    // Only faces that opened are remembered; a file that failed is tried again at the next
    // request. Names, weight and slant stay those of the first pattern that opened this file and
    // index.
    faces->emplace(std::pair{file, index}, face);
    return face;
}

} // namespace

// The faces fontconfig would use for this font's family, best first, with their characters.
struct FallbackList {
    struct Entry {
        Pattern pattern;
        FcCharSet *charset = nullptr; // owned by the pattern
        std::shared_ptr<const TerminalFont> font;
        bool opened = false;
        bool colour = false; // the face draws in colour (emoji)
    };
    std::vector<Entry> entries;
};

} // namespace font_detail

using font_detail::Face;

// The index equal to the text's length gives the width of the whole line, and larger ones are held
// to it. A line without offsets gives 0.
double TerminalFont::Line::offset(std::size_t utf16Index) const {
    if (offsets.empty()) return 0;
    return offsets[std::min(utf16Index, offsets.size() - 1)];
}

TerminalFont::TerminalFont(std::shared_ptr<Face> face, double pointSize) : face_(std::move(face)), pointSize_(pointSize) {}

TerminalFont::~TerminalFont() = default;

// Tries the name as a family, then as a PostScript name, then falls back to the system's monospace
// font. Null comes back only when that cannot be opened either.
std::shared_ptr<const TerminalFont> TerminalFont::resolve(double size, const std::optional<std::string> &family) {
    using namespace font_detail;
    if (!std::isfinite(size) || size <= 0) size = defaultPointSize;
    fontconfig();
    Pattern found;
    if (family && !family->empty()) {
        found = matchFamily(*family, std::nullopt, std::nullopt);
        // fontconfig answers an unknown family with some other font; dropping that answer gives
        // the PostScript lookup its turn.
        if (found && !hasFamily(found.get(), *family)) found.reset();
        if (!found) found = matchPostScriptName(*family);
    }
    // A match whose file cannot be opened also ends in the monospace fallback below.
    std::shared_ptr<Face> face = found ? openFace(found.get()) : nullptr;
    if (!face) {
        found = matchFamily("monospace", FC_WEIGHT_REGULAR, FC_SLANT_ROMAN);
        if (found) face = openFace(found.get());
    }
    if (!face) return nullptr; // no font at all on this system
    return std::shared_ptr<const TerminalFont>(new TerminalFont(std::move(face), size));
}

const std::string &TerminalFont::fontName() const { return face_->postScriptName; }

const std::string &TerminalFont::familyName() const {
    // Static, so that the returned reference stays valid for a face without families.
    static const std::string none;
    return face_->families.empty() ? none : face_->families.front();
}

// Semi-bold already counts as bold, so converted leaves such a face as it is.
bool TerminalFont::isBold() const { return face_->weight >= FC_WEIGHT_DEMIBOLD; }
bool TerminalFont::isItalic() const { return face_->slant != FC_SLANT_ROMAN; }

double TerminalFont::ascender() const { return face_->ft->ascender * pointSize_ / face_->unitsPerEm; }
double TerminalFont::descender() const { return face_->ft->descender * pointSize_ / face_->unitsPerEm; }
// The line height beyond ascent and descent. The descender is negative below the baseline: with
// 1900, -500 and a height of 2600 units, 200 units remain, about 1.37 points at 14 points and 2048
// units per em.
double TerminalFont::leading() const {
    return (face_->ft->height - (face_->ft->ascender - face_->ft->descender)) * pointSize_ / face_->unitsPerEm;
}
double TerminalFont::underlinePosition() const { return face_->ft->underline_position * pointSize_ / face_->unitsPerEm; }
double TerminalFont::underlineThickness() const {
    return face_->ft->underline_thickness * pointSize_ / face_->unitsPerEm;
}

// The traits are applied one after the other, so a bold italic font sits in the italic slot of the
// bold one. Where the family has no bold face, the italic step still runs on the regular font.
std::shared_ptr<const TerminalFont> TerminalFont::withTraits(bool bold, bool italic) const {
    std::shared_ptr<const TerminalFont> font = shared_from_this();
    if (bold) font = font->converted(true, false);
    if (italic) font = font->converted(false, true);
    return font;
}

std::shared_ptr<const TerminalFont> TerminalFont::converted(bool bold, bool italic) const {
    using namespace font_detail;
    // Exactly one trait is set per call, as withTraits does, because a single slot is chosen and
    // filled.
    std::shared_ptr<const TerminalFont> &cached = bold ? bold_ : italic_;
    if (cached) return cached;
    if ((bold && isBold()) || (italic && isItalic()) || face_->families.empty()) {
        return shared_from_this();
    }
    const std::string &family = face_->families.front();
    Pattern found = matchFamily(family, bold ? FC_WEIGHT_BOLD : face_->weight, italic ? FC_SLANT_ITALIC : face_->slant);
    std::shared_ptr<Face> face;
    if (found && hasFamily(found.get(), family)) {
        const int weight = patternInteger(found.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
        const int slant = patternInteger(found.get(), FC_SLANT, FC_SLANT_ROMAN);
        // The nearest match may lack the wanted trait, for instance a regular face from a family
        // without bold, so its real weight and slant decide.
        if ((!bold || weight >= FC_WEIGHT_DEMIBOLD) && (!italic || slant != FC_SLANT_ROMAN)) face = openFace(found.get());
    }
    // Not put into the slot: a font holding a shared pointer to itself would never be freed. The
    // lookup therefore runs again on the next call.
    if (!face || face == face_) return shared_from_this();
    cached = std::shared_ptr<const TerminalFont>(new TerminalFont(std::move(face), pointSize_));
    return cached;
}

// Returns the first font in fontconfig's order whose characters cover all of `needed`, or null.
// The pointer belongs to this font's list and lives no longer than this font. The list is built at
// the first call, but each face is opened only once it is chosen.
const TerminalFont *TerminalFont::fallback(const std::u32string &needed, bool colourOnly) const {
    using namespace font_detail;
    if (!fallbacks_) {
        fallbacks_ = std::make_unique<FallbackList>();
        if (!face_->families.empty()) {
            Pattern request(FcPatternCreate());
            FcPatternAddString(request.get(), FC_FAMILY,
                               reinterpret_cast<const FcChar8 *>(face_->families.front().c_str()));
            FcPatternAddInteger(request.get(), FC_WEIGHT, face_->weight);
            FcPatternAddInteger(request.get(), FC_SLANT, face_->slant);
            FcConfigSubstitute(fontconfig(), request.get(), FcMatchPattern);
            FcDefaultSubstitute(request.get());
            FcResult result = FcResultNoMatch;
            // FcTrue trims the list, leaving out fonts that add no character to those before them.
            if (FcFontSet *sorted = FcFontSort(fontconfig(), request.get(), FcTrue, nullptr, &result)) {
                for (int i = 0; i < sorted->nfont; ++i) {
                    // The prepared pattern is a new one, so it outlives the sorted set destroyed
                    // below. The charset read from it stays valid when the pattern's pointer is
                    // moved into the entry.
                    Pattern rendered(FcFontRenderPrepare(fontconfig(), request.get(), sorted->fonts[i]));
                    if (!rendered) continue;
                    FallbackList::Entry entry;
                    FcPatternGetCharSet(rendered.get(), FC_CHARSET, 0, &entry.charset);
                    FcBool colour = FcFalse;
                    entry.colour = FcPatternGetBool(rendered.get(), FC_COLOR, 0, &colour) == FcResultMatch && colour;
                    entry.pattern = std::move(rendered);
                    fallbacks_->entries.push_back(std::move(entry));
                }
                FcFontSetDestroy(sorted);
            }
        }
    }
    // Joiners and variation selectors are hidden by the shaper when a face lacks them: emoji faces
    // often carry no U+FE0F, and no face the ideographic selectors.
    const auto invisible = [](char32_t c) {
        return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
    };
    for (FallbackList::Entry &entry : fallbacks_->entries) {
        if (entry.charset == nullptr || (colourOnly && !entry.colour)) continue;
        const bool covers = std::all_of(needed.begin(), needed.end(), [&](char32_t c) {
            return invisible(c) || FcCharSetHasChar(entry.charset, c) == FcTrue;
        });
        if (!covers) continue;
        if (!entry.opened) {
            // Set before the attempt, so a file that fails to open is not tried again. Such an
            // entry, like one for this font's own face, keeps no font and the search moves on.
            entry.opened = true;
            if (std::shared_ptr<Face> face = openFace(entry.pattern.get()); face && face != face_) {
                entry.font = std::shared_ptr<const TerminalFont>(new TerminalFont(std::move(face), pointSize_));
            }
        }
        if (entry.font) return entry.font.get();
    }
    return nullptr;
}

namespace {

// One shaped glyph before it is placed: advance and offsets are in points, and `cluster` is a
// UTF-16 index into the whole text, even when only a part was shaped.
struct RawGlyph {
    const TerminalFont *font;
    std::uint32_t index;
    std::uint32_t cluster;
    double advance;
    double xOffset;
    double yOffset;
};

struct BufferDeleter {
    void operator()(hb_buffer_t *buffer) const { hb_buffer_destroy(buffer); }
};

// Shapes text[start, start + length) with the font's face, the whole text given as context.
void shapeRange(std::vector<RawGlyph> &out, const TerminalFont *font, hb_font_t *hb, double unitsPerEm,
                QStringView text, std::size_t start, std::size_t length) {
    std::unique_ptr<hb_buffer_t, BufferDeleter> buffer(hb_buffer_create());
    // HarfBuzz reports a failed allocation only through the buffer's state, hence the check here
    // and again after shaping.
    if (!hb_buffer_allocation_successful(buffer.get())) {
        throw TerminalRenderError::unavailable("contextual text typesetter");
    }
    hb_buffer_add_utf16(buffer.get(), reinterpret_cast<const std::uint16_t *>(text.utf16()),
                        static_cast<int>(text.size()), static_cast<unsigned>(start), static_cast<int>(length));
    // Left to right whatever the script: each cluster is then put onto its own cells.
    hb_buffer_set_direction(buffer.get(), HB_DIRECTION_LTR);
    // Fills in the script and language from the text and leaves the direction set above alone.
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(hb, buffer.get(), nullptr, 0);
    if (!hb_buffer_allocation_successful(buffer.get())) {
        throw TerminalRenderError::unavailable("contextual text typesetter");
    }
    unsigned count = 0;
    const hb_glyph_info_t *infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t *positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
    const double toPoints = font->pointSize() / unitsPerEm;
    for (unsigned i = 0; i < count; ++i) {
        out.push_back(RawGlyph{font, infos[i].codepoint, infos[i].cluster, positions[i].x_advance * toPoints,
                               positions[i].x_offset * toPoints, positions[i].y_offset * toPoints});
    }
}

// Coverage is checked per code point, so surrogate pairs have to be joined first: an emoji of two
// UTF-16 units becomes one entry.
std::u32string scalars(QStringView text) {
    std::u32string result;
    for (char32_t c : text.toUcs4()) result.push_back(c);
    return result;
}

} // namespace

// Shapes the whole text with this face, swaps the clusters that need another font for glyphs
// shaped by a fallback, and finally walks the glyphs once to set runs, positions and offsets.
void TerminalFont::shapeInto(Line &line, QStringView text) const {
    std::vector<RawGlyph> glyphs;
    shapeRange(glyphs, this, face_->hb, face_->unitsPerEm, text, 0, text.size());

    // Clusters this face lacks a glyph for go, whole, to the first fallback face that covers them:
    // the rest of such a cluster may have glyphs here (a base letter, or the blank that stands in
    // for a joiner or variation selector) that must not stay behind beside the fallback's.
    // A cluster with U+FE0F asks for emoji presentation: a colour face that covers it draws it,
    // missing glyphs or not (the monospaced face's own heart or sun is a small outline).
    const auto sameCluster = [&](std::size_t a, std::size_t b) {
        return glyphs[a].font == this && glyphs[b].font == this && glyphs[a].cluster == glyphs[b].cluster;
    };
    const auto textEnd = [&](std::size_t j) {
        return j < glyphs.size() ? glyphs[j].cluster : static_cast<std::size_t>(text.size());
    };
    const auto emoji = [&](std::size_t start, std::size_t end) {
        return end > start && text.sliced(start, end - start).contains(QChar(0xFE0F));
    };
    for (std::size_t i = 0; i < glyphs.size();) {
        if (glyphs[i].font != this) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < glyphs.size() && sameCluster(j - 1, j)) ++j;
        // Glyph 0 is the face's glyph for characters it does not have.
        const bool missing = std::any_of(glyphs.begin() + static_cast<std::ptrdiff_t>(i),
                                         glyphs.begin() + static_cast<std::ptrdiff_t>(j),
                                         [](const RawGlyph &glyph) { return glyph.index == 0; });
        if (!missing && !emoji(glyphs[i].cluster, textEnd(j))) {
            i = j;
            continue;
        }
        // Neighbouring clusters that lack glyphs go together, as one text range.
        while (missing && j < glyphs.size() && glyphs[j].font == this && glyphs[j].index == 0) {
            ++j;
            while (j < glyphs.size() && sameCluster(j - 1, j)) ++j;
        }
        // In a text of a letter, an emoji of two units and a letter, the clusters are 0, 1 and 3.
        // If the emoji is missing, i is 1 and j is 2, so the range runs from 1 up to 3.
        const std::size_t start = glyphs[i].cluster;
        const std::size_t end = textEnd(j);
        const std::u32string needed = end > start ? scalars(text.sliced(start, end - start)) : std::u32string();
        const TerminalFont *other = nullptr;
        if (!needed.empty()) {
            if (emoji(start, end)) other = fallback(needed, true);
            // A cluster that only asks for emoji presentation keeps this face's own glyphs when no
            // colour face covers it.
            if (other == nullptr && missing) other = fallback(needed, false);
        }
        if (other == nullptr) {
            i = j;
            continue;
        }
        // Shaped from the same text, so its clusters count from the start of the whole line and
        // fit between the neighbours they are inserted among.
        std::vector<RawGlyph> replacement;
        shapeRange(replacement, other, other->face_->hb, other->face_->unitsPerEm, text, start, end - start);
        glyphs.erase(glyphs.begin() + static_cast<std::ptrdiff_t>(i), glyphs.begin() + static_cast<std::ptrdiff_t>(j));
        glyphs.insert(glyphs.begin() + static_cast<std::ptrdiff_t>(i), replacement.begin(), replacement.end());
        i += replacement.size();
    }

    line.runs.clear();
    // One entry more than the text has units, for the end of the line. With advances of 8, 16 and
    // 8 for a letter, a two-unit emoji and a letter, the offsets become 0, 8, 24, 24 and 32: an
    // index inside a cluster gets the position where that cluster ends.
    line.offsets.assign(static_cast<std::size_t>(text.size()) + 1, 0);
    double pen = 0;
    std::size_t nextIndex = 0; // the first text index whose offset is not set yet
    for (const RawGlyph &glyph : glyphs) {
        // An index begins where the first glyph of a cluster at or after it begins.
        while (nextIndex <= glyph.cluster && nextIndex < line.offsets.size()) line.offsets[nextIndex++] = pen;
        // A new run starts where the font changes, so the glyphs of one run can all be looked up
        // in its font.
        if (line.runs.empty() || line.runs.back().font != glyph.font) line.runs.push_back(GlyphRun{glyph.font, {}});
        line.runs.back().glyphs.push_back(Glyph{glyph.index, pen + glyph.xOffset, glyph.yOffset, glyph.cluster});
        pen += glyph.advance;
    }
    while (nextIndex < line.offsets.size()) line.offsets[nextIndex++] = pen;
}

const TerminalFont::Line &TerminalFont::shape(QStringView text) const {
    // Most of a screen is single ASCII characters: they skip the key and the hashing.
    const char16_t ascii = text.size() == 1 && text[0].unicode() < asciiLines_.size() ? text[0].unicode() : 0;
    // 0 stands for anything but a single ASCII character, so a lone NUL takes the way through the
    // map as well.
    if (ascii != 0 && asciiLines_[ascii] != nullptr) return *asciiLines_[ascii];
    std::u16string key(reinterpret_cast<const char16_t *>(text.utf16()), static_cast<std::size_t>(text.size()));
    if (auto found = shaped_.find(key); found != shaped_.end()) {
        if (ascii != 0) asciiLines_[ascii] = &found->second;
        return found->second;
    }
    Line line;
    // Shaping can throw, and doing it before the caches are touched leaves them as they were.
    shapeInto(line, text);
    if (shaped_.size() >= font_detail::maximumShapedTexts) {
        shaped_.clear();
        // These pointers lead into shaped_ and have to go with its entries. For the same reason a
        // returned line is good only until a later call clears the cache.
        asciiLines_.fill(nullptr);
    }
    const Line &made = shaped_.emplace(std::move(key), std::move(line)).first->second;
    if (ascii != 0) asciiLines_[ascii] = &made;
    return made;
}

const TerminalFont::Bitmap &TerminalFont::bitmap(std::uint32_t glyph, double scale, double horizontalScale) const {
    // Unscaled glyphs of the lowest ids, a terminal's everyday text, skip the key and the hashing.
    if (horizontalScale != 1.0 || glyph >= smallBitmaps_.size()) return rasterised(glyph, scale, horizontalScale);
    // The table points into the face's bitmap cache, which another font on the same face may have
    // cleared since. The count of clears shows that, and a new scale makes the entries wrong too.
    if (scale != smallBitmapsScale_ || face_->clears != smallBitmapsClears_) {
        smallBitmaps_.fill(nullptr);
        smallBitmapsScale_ = scale;
        smallBitmapsClears_ = face_->clears;
    }
    const Bitmap *&entry = smallBitmaps_[glyph];
    // If this call itself clears the cache, the count no longer matches and the next call empties
    // the table before using it.
    if (entry == nullptr) entry = &rasterised(glyph, scale, 1.0);
    return *entry;
}

const TerminalFont::Bitmap &TerminalFont::rasterised(std::uint32_t glyph, double scale, double horizontalScale) const {
    Face &face = *face_;
    const double pixelSize = pointSize_ * (std::isfinite(scale) && scale > 0 ? scale : 1);
    // In 64ths of a pixel: 14 points at scale 2 are 28 pixels, so 1792.
    const FT_F26Dot6 charSize = std::max<FT_F26Dot6>(1, std::lround(pixelSize * 64));
    if (!std::isfinite(horizontalScale) || horizontalScale <= 0) horizontalScale = 1;
    // In 65536ths, so a scale of 1.5 is 98304. The upper limit keeps it within the 22 low bits of
    // the key, clear of the size above them.
    const FT_Fixed transform = std::clamp<FT_Fixed>(std::lround(horizontalScale * 65536), 1, (FT_Fixed{1} << 22) - 1);
    // Glyph ids are below 2^24, sizes below 2^18 in 26.6 and scales below 64 in 16.16.
    const std::uint64_t key = (static_cast<std::uint64_t>(glyph) << 40) | (static_cast<std::uint64_t>(charSize) << 22) |
                              static_cast<std::uint64_t>(transform);
    if (auto found = face.bitmaps.find(key); found != face.bitmaps.end()) return found->second;
    // Cleared before the new entry is made, because clearing afterwards would destroy the bitmap
    // about to be returned.
    if (face.bitmaps.size() >= font_detail::maximumBitmaps) {
        face.bitmaps.clear();
        ++face.clears;
    }
    // The entry exists before anything is drawn, so a glyph that fails to load or has no pixels,
    // such as a space, is remembered as an empty bitmap and not tried again.
    Bitmap &made = face.bitmaps[key];

    double strikeScale = 1;
    if (face.charSize != charSize) {
        if (FT_IS_SCALABLE(face.ft)) {
            FT_Set_Char_Size(face.ft, 0, charSize, 72, 72);
        } else if (face.ft->num_fixed_sizes > 0) {
            // Colour bitmap strikes come in fixed sizes: take the nearest and scale it to the size.
            int best = 0;
            for (int i = 1; i < face.ft->num_fixed_sizes; ++i) {
                if (std::abs(face.ft->available_sizes[i].y_ppem - charSize) <
                    std::abs(face.ft->available_sizes[best].y_ppem - charSize)) {
                    best = i;
                }
            }
            FT_Select_Size(face.ft, best);
        }
        face.charSize = charSize;
    }
    // Worked out for each glyph, even when the size did not change, because the strike stays
    // selected between calls. A strike of 112 pixels per em used for 28 pixels gives 0.25.
    if (!FT_IS_SCALABLE(face.ft) && face.ft->size != nullptr && face.ft->size->metrics.y_ppem > 0) {
        strikeScale = pixelSize / face.ft->size->metrics.y_ppem;
    }
    if (face.transform != transform) {
        // Only x is scaled; 0x10000 is 1.0 and keeps the height.
        FT_Matrix matrix{transform, 0, 0, 0x10000};
        FT_Set_Transform(face.ft, &matrix, nullptr);
        face.transform = transform;
    }
    // Light hinting moves outlines only vertically, which goes with the unhinted advances used for
    // shaping.
    if (FT_Load_Glyph(face.ft, glyph, FT_LOAD_COLOR | FT_LOAD_TARGET_LIGHT) != 0) return made;
    FT_GlyphSlot slot = face.ft->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return made;
    const FT_Bitmap &bitmap = slot->bitmap;
    if (bitmap.width == 0 || bitmap.rows == 0) return made;
    const int width = static_cast<int>(bitmap.width);
    const int rows = static_cast<int>(bitmap.rows);
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        made.image = QImage(width, rows, QImage::Format_Alpha8);
        for (int y = 0; y < rows; ++y) {
            // Copied row by row because the distance between rows may differ between FreeType's
            // buffer and the QImage.
            std::copy_n(bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch, width, made.image.scanLine(y));
        }
    } else if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
        // FreeType's premultiplied BGRA is Qt's premultiplied ARGB32 in memory on little-endian.
        QImage colour(width, rows, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t *source = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
            auto *target = reinterpret_cast<QRgb *>(colour.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const std::uint8_t *p = source + 4 * x;
                target[x] = qRgba(p[2], p[1], p[0], p[3]);
            }
        }
        made.color = true;
        made.image = std::move(colour);
    } else if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        made.image = QImage(width, rows, QImage::Format_Alpha8);
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t *source = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
            std::uint8_t *target = made.image.scanLine(y);
            // Eight pixels to a byte, the leftmost in the highest bit: x 10 is in byte 1 under the
            // mask 0x20. Widened to 0 or 255, it can be used like the grey bitmaps.
            for (int x = 0; x < width; ++x) target[x] = (source[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
        }
    } else {
        // Any other pixel mode leaves the empty bitmap in the cache.
        return made;
    }
    // Pixels from the glyph's origin on the baseline to the image's left edge, and up to its top
    // edge.
    made.left = slot->bitmap_left;
    made.top = slot->bitmap_top;
    // FreeType's transform acts on outlines, not on strikes, so the horizontal scale is applied
    // here together with the size. At 0.25 an image 136 pixels wide becomes 34, and the bearings
    // shrink with it so that the glyph keeps its place on the baseline.
    if (strikeScale != 1) {
        const int scaledWidth = std::max(1, static_cast<int>(std::lround(width * strikeScale * horizontalScale)));
        const int scaledRows = std::max(1, static_cast<int>(std::lround(rows * strikeScale)));
        made.image = made.image.scaled(scaledWidth, scaledRows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        made.left = static_cast<int>(std::lround(made.left * strikeScale * horizontalScale));
        made.top = static_cast<int>(std::lround(made.top * strikeScale));
    }
    return made;
}

} // namespace vesk
