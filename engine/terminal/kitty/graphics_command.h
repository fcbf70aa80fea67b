#pragma once

// Kitty graphics commands: the control data (single-letter keys with values) and the base64
// payload of an APC "G" string, read into a command record the executor and the image code use.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "lib/log.h"

namespace quorvel::kitty::graphics_command {

enum class Error : std::uint8_t { OutOfMemory, InvalidCharacter, Overflow, InvalidFormat, InvalidData };

constexpr std::string_view errorName(Error e) {
    switch (e) {
    case Error::OutOfMemory: return "OutOfMemory";
    case Error::InvalidCharacter: return "InvalidCharacter";
    case Error::Overflow: return "Overflow";
    case Error::InvalidFormat: return "InvalidFormat";
    case Error::InvalidData: return "InvalidData";
    }
    return "Unknown";
}
inline void put(log::Record &r, Error e) {
    r.append("error.");
    r.append(errorName(e));
}

// One 32-bit value per ASCII letter: "a" to "z" are slots 0 to 25, "A" to "Z" 26 to 51. A
// single non-digit character is stored as its byte, so a number equal to a letter's byte stands
// for that letter wherever a letter is expected.
struct KeyTable {
    static constexpr std::size_t slot_count = 52;
    std::uint32_t values[slot_count] = {};
    std::uint64_t present = 0;

    static constexpr std::optional<std::size_t> slot(std::uint8_t key) {
        if (key >= 'a' && key <= 'z') return key - 'a';
        if (key >= 'A' && key <= 'Z') return 26 + (key - 'A');
        return std::nullopt;
    }
    bool has(char key) const {
        const auto s = slot(static_cast<std::uint8_t>(key));
        return s && (present >> *s & 1);
    }
    std::optional<std::uint32_t> get(char key) const {
        if (!has(key)) return std::nullopt;
        return values[*slot(static_cast<std::uint8_t>(key))];
    }
    std::uint32_t value(char key) const { return get(key).value_or(0); }
    std::int32_t signedValue(char key) const { return static_cast<std::int32_t>(value(key)); }
    void set(std::uint8_t key, std::uint32_t v) {
        if (const auto s = slot(key)) {
            values[*s] = v;
            present |= std::uint64_t{1} << *s;
        }
    }
};

// Keys whose numbers are signed: the parent offsets and the z-index.
constexpr bool isSignedKey(std::uint8_t key) { return key == 'H' || key == 'V' || key == 'z'; }

enum class Action : std::uint8_t {
    query = 0,                    // a=q
    transmit = 1,                 // a=t, or no a
    transmit_and_display = 2,     // a=T
    display = 3,                  // a=p
    delete_ = 4,                  // a=d
    transmit_animation_frame = 5, // a=f
    control_animation = 6,        // a=a
    compose_animation = 7,        // a=c
};
constexpr std::string_view actionName(Action a) {
    switch (a) {
    case Action::query: return "query";
    case Action::transmit: return "transmit";
    case Action::transmit_and_display: return "transmit_and_display";
    case Action::display: return "display";
    case Action::delete_: return "delete";
    case Action::transmit_animation_frame: return "transmit_animation_frame";
    case Action::control_animation: return "control_animation";
    case Action::compose_animation: return "compose_animation";
    }
    return "query";
}

// Pixel formats; `png` has no fixed bytes per pixel.
enum class Format : std::uint32_t { rgb = 0, rgba = 1, png = 2 };
enum class Medium : std::uint32_t { direct = 0, file = 1, temporary_file = 2, shared_memory = 3 };
enum class Compression : std::uint32_t { none = 0, zlib_deflate = 1 };

constexpr std::uint32_t bytesPerPixel(Format f) { return f == Format::rgb ? 3 : f == Format::rgba ? 4 : 0; }

struct Transmission {
    Format format = Format::rgba;
    Medium medium = Medium::direct;
    std::uint32_t width = 0;        // s
    std::uint32_t height = 0;       // v
    std::uint32_t size = 0;         // S: bytes to read from a file or shared memory; 0 = all
    std::uint32_t offset = 0;       // O
    std::uint32_t image_id = 0;     // i
    std::uint32_t image_number = 0; // I
    std::uint32_t placement_id = 0; // p
    Compression compression = Compression::none;
    std::uint32_t N = 0;
    // An unknown f value: read as rgba here, refused by the loader.
    bool bad_format = false;
    // m given and not 0 on the direct medium; other media arrive whole.
    bool more_chunks = false;

    static Expected<Transmission, Error> parse(const KeyTable &keys);
};

struct Display {
    std::uint32_t image_id = 0;     // i
    std::uint32_t image_number = 0; // I
    std::uint32_t placement_id = 0; // p
    std::uint32_t x = 0;            // source rectangle in pixels
    std::uint32_t y = 0;
    std::uint32_t width = 0;    // w
    std::uint32_t height = 0;   // h
    std::uint32_t x_offset = 0; // X: pixel offset inside the first cell
    std::uint32_t y_offset = 0; // Y
    std::uint32_t columns = 0;  // c
    std::uint32_t rows = 0;     // r
    std::uint32_t parent_id = 0;           // P
    std::uint32_t parent_placement_id = 0; // Q
    std::int32_t horizontal_offset = 0;    // H: cells from the parent
    std::int32_t vertical_offset = 0;      // V
    std::int32_t z = 0;
    bool no_cursor_move = false;    // C=1
    bool virtual_placement = false; // U given and not 0

    static Display parse(const KeyTable &keys);
};

// Which placements a delete removes (key d; its upper-case letter also frees the images).
// Only the fields of the selected variant are read; the others stay 0.
struct Delete {
    enum class Tag : std::uint8_t {
        all = 0,
        id = 1,
        newest = 2,
        intersect_cursor = 3,
        animation_frames = 4,
        intersect_cell = 5,
        intersect_cell_z = 6,
        id_range = 7,
        column = 8,
        row = 9,
        z_index = 10,
    };
    Tag tag = Tag::all;
    bool delete_images = false;
    std::uint32_t image_id = 0;     // id, animation_frames: i
    std::uint32_t image_number = 0; // newest, animation_frames: I
    std::uint32_t placement_id = 0; // id, newest: p
    std::uint32_t frame = 0;        // animation_frames: r
    std::uint32_t x = 0;            // intersect_cell(_z), column: x
    std::uint32_t y = 0;            // intersect_cell(_z), row: y
    std::uint32_t first = 0;        // id_range: x
    std::uint32_t last = 0;         // id_range: y
    std::int32_t z = 0;             // intersect_cell_z, z_index

    static Expected<Delete, Error> parse(const KeyTable &keys);
};

// a=f: where the frame's pixels go and what they are composed onto.
struct AnimationFrame {
    std::uint32_t x = 0;          // x
    std::uint32_t y = 0;          // y
    std::uint32_t base_frame = 0; // c
    std::uint32_t frame = 0;      // r: the frame to edit
    std::int32_t gap = 0;         // z
    std::uint32_t background = 0; // Y: 0xRRGGBBAA
    bool replace = false;         // X=1

    static AnimationFrame parse(const KeyTable &keys);
};

// a=a.
struct AnimationControl {
    std::uint32_t image_id = 0;     // i
    std::uint32_t image_number = 0; // I
    std::uint32_t placement_id = 0; // p
    std::uint32_t frame = 0;        // r
    std::int32_t gap = 0;           // z
    std::uint32_t shown_frame = 0;  // c
    std::uint32_t loops = 0;        // v
    std::uint32_t state = 0;        // s: 0 to 3, anything else 0

    static AnimationControl parse(const KeyTable &keys);
};

// a=c.
struct Composition {
    std::uint32_t image_id = 0;          // i
    std::uint32_t image_number = 0;      // I
    std::uint32_t placement_id = 0;      // p
    std::uint32_t destination_frame = 0; // c
    std::uint32_t source_frame = 0;      // r
    std::uint32_t x = 0;                 // destination position
    std::uint32_t y = 0;
    std::uint32_t width = 0;    // w
    std::uint32_t height = 0;   // h
    std::uint32_t source_x = 0; // X
    std::uint32_t source_y = 0; // Y
    bool replace = false;       // C given and not 0

    static Composition parse(const KeyTable &keys);
};

// A finished command. Only the parameters of its action are filled in; the rest keep their
// defaults. The payload is owned: free it with deinit.
struct Command {
    Action action = Action::transmit;
    std::uint8_t quiet = 0; // 0, 1 or 2
    Transmission transmission_params;
    Display display_params;
    Delete delete_params;
    AnimationFrame animation_frame_params;
    AnimationControl animation_control_params;
    Composition composition_params;
    std::span<std::uint8_t> payload; // decoded bytes; empty when there were none

    // The transmission of query, transmit, transmit-and-display and frame commands.
    const Transmission *transmission() const {
        switch (action) {
        case Action::query:
        case Action::transmit:
        case Action::transmit_and_display:
        case Action::transmit_animation_frame: return &transmission_params;
        default: return nullptr;
        }
    }
    // The display part of transmit-and-display and display commands.
    const Display *display() const {
        return action == Action::transmit_and_display || action == Action::display ? &display_params : nullptr;
    }

    void deinit(lib::Allocator allocator) {
        allocator.freeArray(payload);
        payload = {};
    }
};

class Parser {
public:
    enum class State : std::uint8_t {
        control_key = 0,
        control_key_ignore = 1,
        control_value = 2,
        control_value_ignore = 3,
        data = 4,
    };
    // A key or a value holds at most this many bytes; a longer one is skipped.
    static constexpr std::size_t max_text = 11;

    Parser(lib::Allocator allocator, std::uint64_t max_bytes) : allocator_(allocator), max_bytes_(max_bytes) {}
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;
    Parser(Parser &&other) noexcept;
    Parser &operator=(Parser &&other) noexcept;
    ~Parser() { deinit(); }

    // One content byte after the leading "G".
    std::expected<void, Error> feed(std::uint8_t byte);
    // A run of content bytes: appended whole while in `data`, fed byte by byte otherwise, with
    // exactly the result of feeding them one at a time.
    std::expected<void, Error> feedSlice(std::span<const std::uint8_t> bytes);
    // Payload bytes, while in `data`; the same limit as feeding them.
    std::expected<void, Error> appendPayload(std::span<const std::uint8_t> bytes);
    // The end of the string: the command, or the error that drops it. Either way the parser
    // is left empty.
    Expected<Command, Error> complete();
    // Frees the payload buffer.
    void deinit();

    State state() const { return state_; }
    const KeyTable &keys() const { return keys_; }
    std::size_t payloadLength() const { return payload_len_; }

private:
    std::expected<void, Error> finishValue(State next);

    lib::Allocator allocator_;
    KeyTable keys_;
    std::uint8_t *payload_ = nullptr;
    std::size_t payload_len_ = 0;
    std::size_t payload_capacity_ = 0;
    std::uint64_t max_bytes_;
    std::uint8_t text_[max_text] = {};
    std::uint8_t text_len_ = 0;
    std::uint8_t key_ = 0;
    State state_ = State::control_key;
};

} // namespace quorvel::kitty::graphics_command
