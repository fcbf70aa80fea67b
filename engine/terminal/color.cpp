/*
 * Turns colour text into 8-bit RGB, writes RGB back as text, and keeps a palette whose default can
 * be replaced at run time. Parsing trims the text, then tries the hashed form, a colour name, bare
 * hex and the rgb: and rgbi: forms in that order; each component ends up in one of two scaling
 * functions. The palette borrows the built-in default until a different one is set, and then owns
 * a heap copy that moves with it and is freed through the allocator that made it.
 */
#include "terminal/color.h"

#include <cstring>
#include <utility>

#include "terminal/fraction.h"
#include "terminal/x11_color.h"

namespace quorvel::color {

namespace {

std::optional<std::uint8_t> hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// Text of nothing but spaces and tabs gives an empty view, which parse rejects.
std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// "#" followed by 1 to 4 hex digits for each of red, green and blue.
ParseResult parseHashed(std::string_view text) {
    // The caller has seen the leading '#', so the subtraction cannot wrap.
    std::size_t digits = text.size() - 1;
    if (text.size() != 4 && text.size() != 7 && text.size() != 10 && text.size() != 13)
        return std::unexpected(ParseError::InvalidFormat);
    // The accepted lengths leave 3, 6, 9 or 12 digits, so n is 1 to 4; "#fa0" splits into f, a and
    // 0 and gives 255, 170, 0.
    std::size_t n = digits / 3;
    std::uint8_t c[3];
    for (std::size_t i = 0; i < 3; ++i) {
        auto v = RGB::fromHex(text.substr(1 + i * n, n));
        if (!v) return std::unexpected(v.error());
        c[i] = *v;
    }
    return RGB{c[0], c[1], c[2]};
}

bool allHex(std::string_view text) {
    for (char c : text)
        if (!hexDigit(c)) return false;
    return true;
}

} // namespace

ComponentResult RGB::fromHex(std::string_view digits) {
    if (digits.empty() || digits.size() > 4) return std::unexpected(ParseError::InvalidFormat);
    std::uint32_t v = 0;
    for (char c : digits) {
        auto d = hexDigit(c);
        if (!d) return std::unexpected(ParseError::InvalidFormat);
        v = v * 16 + *d;
    }
    // Scaling by the largest value of that width makes full digits reach 255 at any length: "8"
    // gives 8 * 255 / 15 = 136, and "800" gives 2048 * 255 / 4095 = 127, rounded down. Four digits
    // times 255 still fit in 32 bits.
    std::uint32_t max = (std::uint32_t(1) << (4 * digits.size())) - 1;
    return static_cast<std::uint8_t>(v * 255 / max);
}

ComponentResult RGB::fromIntensity(std::string_view text) {
    auto f = fraction::parse(text);
    if (!f) return std::unexpected(ParseError::InvalidFormat);
    // The fraction is cut, not rounded: 0.5 gives 127.
    return static_cast<std::uint8_t>(*f * 255.0);
}

ParseResult RGB::parse(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::unexpected(ParseError::InvalidFormat);
    if (text.front() == '#') return parseHashed(text);

    if (auto named = x11_color::find(text)) return *named;

    // Names were tried first, so a name wins over a hex reading. Bare hex of 9 or 12 digits is not
    // accepted.
    if ((text.size() == 3 || text.size() == 6)) {
        if (!allHex(text)) return std::unexpected(ParseError::InvalidFormat);
        // Room for '#' and six digits without a terminator; the view carries the length.
        char hashed[7] = {'#'};
        std::memcpy(hashed + 1, text.data(), text.size());
        return parseHashed(std::string_view(hashed, text.size() + 1));
    }

    // rgb:r/g/b or rgbi:r/g/b; rgb:f/f/f is the shortest.
    if (text.size() < 9 || !text.starts_with("rgb")) return std::unexpected(ParseError::InvalidFormat);
    std::size_t prefix = 3;
    bool intensity = text[prefix] == 'i';
    if (intensity) ++prefix;
    if (text[prefix] != ':') return std::unexpected(ParseError::InvalidFormat);
    std::string_view rest = text.substr(prefix + 1);
    std::size_t first = rest.find('/');
    if (first == std::string_view::npos) return std::unexpected(ParseError::InvalidFormat);
    std::size_t second = rest.find('/', first + 1);
    if (second == std::string_view::npos) return std::unexpected(ParseError::InvalidFormat);
    // A further slash stays in the third field, where fromHex refuses it as a non-digit.
    std::string_view fields[3] = {rest.substr(0, first), rest.substr(first + 1, second - first - 1),
                                  rest.substr(second + 1)};
    std::uint8_t c[3];
    for (std::size_t i = 0; i < 3; ++i) {
        auto v = intensity ? fromIntensity(fields[i]) : fromHex(fields[i]);
        if (!v) return std::unexpected(v.error());
        c[i] = *v;
    }
    return RGB{c[0], c[1], c[2]};
}

std::array<char, RGB::rgb16_len> RGB::formatRgb16() const {
    constexpr char hex[] = "0123456789abcdef";
    std::array<char, rgb16_len> out{'r', 'g', 'b', ':'};
    std::size_t n = 4;
    for (std::uint8_t c : {r, g, b}) {
        // Separates the components, not the prefix: 255, 128, 0 becomes rgb:ffff/8080/0000.
        if (n > 4) out[n++] = '/';
        // c × 257 repeats the byte, so its four digits are the byte's two, twice.
        for (int i = 0; i < 2; ++i) {
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 0xf];
        }
    }
    return out;
}

// The source falls back to the built-in default and owns nothing, so its destructor cannot free
// the copy taken here.
DynamicPalette::DynamicPalette(DynamicPalette &&other) noexcept
    : default_palette_(std::exchange(other.default_palette_, &builtin_palette)),
      owned_(std::exchange(other.owned_, nullptr)), allocator_(other.allocator_), mask_(other.mask_),
      current_(other.current_) {}

DynamicPalette &DynamicPalette::operator=(DynamicPalette &&other) noexcept {
    // On self-assignment, releaseCopy would free the very copy about to be taken.
    if (this != &other) {
        releaseCopy();
        default_palette_ = std::exchange(other.default_palette_, &builtin_palette);
        owned_ = std::exchange(other.owned_, nullptr);
        allocator_ = other.allocator_;
        mask_ = other.mask_;
        current_ = other.current_;
    }
    return *this;
}

DynamicPalette::~DynamicPalette() { releaseCopy(); }

// Leaves current_ alone; a caller that needs the entries to follow the default must refresh them.
void DynamicPalette::releaseCopy() {
    if (owned_) allocator_.destroy(owned_);
    owned_ = nullptr;
    default_palette_ = &builtin_palette;
}

Result<void> DynamicPalette::changeDefault(lib::Allocator allocator, const Palette &new_default) {
    if (new_default == builtin_palette) {
        releaseCopy();
    } else {
        // An existing copy is reused along with its allocator, and the argument is then ignored. A
        // failed allocation returns before the default or any entry has changed.
        if (!owned_) {
            owned_ = allocator.create<Palette>();
            if (!owned_) return fail(Error::OutOfMemory);
            allocator_ = allocator;
        }
        // memmove: the new default may be this palette's own copy or current entries.
        std::memmove(owned_->data(), new_default.data(), sizeof(Palette));
        default_palette_ = owned_;
    }
    // Entries with their mask bit set keep their own colour; the others follow the new default.
    for (std::size_t i = 0; i < current_.size(); ++i)
        if (!mask_.test(i)) current_[i] = (*default_palette_)[i];
    return {};
}

} // namespace quorvel::color
