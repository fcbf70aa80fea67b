/*
 * Parses a graphics command fed in pieces: one-byte keys with values, then a base64 payload after
 * ';'. feed and feedSlice drive a state machine that stores values in the key table and collects
 * the payload text. complete, called after the last byte, picks the action, has the matching
 * parameter types read their keys from the table, and decodes the payload. The payload block
 * belongs to the Parser until complete hands it to the Command. The same letter can mean different
 * things under different actions, so keys are interpreted only once the action is known.
 */
#include "terminal/kitty/graphics_command.h"

#include <cstring>
#include <string_view>

#include "simd/base64.h"

namespace quorvel::kitty::graphics_command {

namespace {

bool isDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// Decimal with an optional sign and "_" between digits. 11 bytes of text never overflow the
// 64-bit accumulator, so the range check at the end is the only one needed.
Expected<std::uint32_t, Error> parseNumber(std::span<const std::uint8_t> text, bool is_signed) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t first = i;
    // Empty text or a sign with nothing after it is not a number.
    if (first == text.size()) return std::unexpected(Error::InvalidCharacter);
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const std::uint8_t b = text[i];
        // "1_000" reads as 1000, while "_1", "1_" and "-_1" are refused, since `first` lies after
        // the sign. Two in a row, as in "1__0", pass.
        if (b == '_') {
            if (i == first || i + 1 == text.size()) return std::unexpected(Error::InvalidCharacter);
            continue;
        }
        if (!isDigit(b)) return std::unexpected(Error::InvalidCharacter);
        magnitude = magnitude * 10 + (b - '0');
    }
    if (is_signed) {
        if (negative) {
            // The negative range reaches one further than the positive: -2147483648 has the
            // magnitude 0x80000000.
            if (magnitude > 0x8000'0000ull) return std::unexpected(Error::Overflow);
            // The result is the 32-bit pattern, so -1 is returned as 0xffffffff.
            return static_cast<std::uint32_t>(-static_cast<std::int64_t>(magnitude));
        }
        if (magnitude > 0x7fff'ffffull) return std::unexpected(Error::Overflow);
        return static_cast<std::uint32_t>(magnitude);
    }
    // "-0" is still zero and passes; any other negative number is out of range for an unsigned
    // key.
    if (negative && magnitude != 0) return std::unexpected(Error::Overflow);
    if (magnitude > 0xffff'ffffull) return std::unexpected(Error::Overflow);
    return static_cast<std::uint32_t>(magnitude);
}

// Letters are stored in the table as their byte codes, so a=84 selects the same action as a=T. A
// command without `a` is a plain transmission.
Expected<Action, Error> actionOf(const KeyTable &keys) {
    const auto a = keys.get('a');
    if (!a) return Action::transmit;
    switch (*a) {
    case 'q': return Action::query;
    case 't': return Action::transmit;
    case 'T': return Action::transmit_and_display;
    case 'p': return Action::display;
    case 'd': return Action::delete_;
    case 'f': return Action::transmit_animation_frame;
    case 'a': return Action::control_animation;
    case 'c': return Action::compose_animation;
    default: return std::unexpected(Error::InvalidFormat);
    }
}

} // namespace

Expected<Transmission, Error> Transmission::parse(const KeyTable &keys) {
    Transmission t;
    switch (keys.value('f')) {
    case 0:
    case 32: t.format = Format::rgba; break;
    case 24: t.format = Format::rgb; break;
    case 100: t.format = Format::png; break;
    default:
        t.format = Format::rgba;
        // Unlike an unknown medium or compression, an unknown format does not fail the parse: the
        // remaining keys are still read and the flag tells the caller.
        t.bad_format = true;
        break;
    }
    if (const auto medium = keys.get('t')) {
        switch (*medium) {
        case 'd': t.medium = Medium::direct; break;
        case 'f': t.medium = Medium::file; break;
        case 't': t.medium = Medium::temporary_file; break;
        case 's': t.medium = Medium::shared_memory; break;
        default: return std::unexpected(Error::InvalidFormat);
        }
    }
    if (const auto compression = keys.get('o')) {
        if (*compression != 'z') return std::unexpected(Error::InvalidFormat);
        t.compression = Compression::zlib_deflate;
    }
    t.width = keys.value('s');
    t.height = keys.value('v');
    t.size = keys.value('S');
    t.offset = keys.value('O');
    t.image_id = keys.value('i');
    t.image_number = keys.value('I');
    t.placement_id = keys.value('p');
    t.N = keys.value('N');
    // Chunking applies only to data sent in the command itself; `m` has no effect with a file or
    // shared memory.
    t.more_chunks = t.medium == Medium::direct && keys.value('m') != 0;
    return t;
}

// Cannot fail: numbers are taken as they are, with no range check here. The two flags are read
// differently: `C` counts only when it is exactly 1, `U` whenever it is not 0.
Display Display::parse(const KeyTable &keys) {
    return Display{
        .image_id = keys.value('i'),
        .image_number = keys.value('I'),
        .placement_id = keys.value('p'),
        .x = keys.value('x'),
        .y = keys.value('y'),
        .width = keys.value('w'),
        .height = keys.value('h'),
        .x_offset = keys.value('X'),
        .y_offset = keys.value('Y'),
        .columns = keys.value('c'),
        .rows = keys.value('r'),
        .parent_id = keys.value('P'),
        .parent_placement_id = keys.value('Q'),
        .horizontal_offset = keys.signedValue('H'),
        .vertical_offset = keys.signedValue('V'),
        .z = keys.signedValue('z'),
        .no_cursor_move = keys.value('C') == 1,
        .virtual_placement = keys.value('U') != 0,
    };
}

Expected<Delete, Error> Delete::parse(const KeyTable &keys) {
    const std::uint32_t d = keys.get('d').value_or('a');
    Delete del;
    std::uint32_t lower = d;
    if (d >= 'A' && d <= 'Z') {
        del.delete_images = true;
        // 'I' is 73, giving 73 - 65 + 97 = 105, which is 'i'.
        lower = d - 'A' + 'a';
    }
    switch (lower) {
    case 'a': del.tag = Tag::all; break;
    case 'i':
        del.tag = Tag::id;
        del.image_id = keys.value('i');
        del.placement_id = keys.value('p');
        break;
    case 'n':
        del.tag = Tag::newest;
        del.image_number = keys.value('I');
        del.placement_id = keys.value('p');
        break;
    case 'c': del.tag = Tag::intersect_cursor; break;
    case 'f':
        del.tag = Tag::animation_frames;
        del.image_id = keys.value('i');
        del.image_number = keys.value('I');
        del.frame = keys.value('r');
        break;
    case 'p':
        del.tag = Tag::intersect_cell;
        del.x = keys.value('x');
        del.y = keys.value('y');
        break;
    case 'q':
        del.tag = Tag::intersect_cell_z;
        del.x = keys.value('x');
        del.y = keys.value('y');
        del.z = keys.signedValue('z');
        break;
    case 'r':
        del.tag = Tag::id_range;
        // Here `x` and `y` are the ends of an id range, not a position; their order is not
        // checked.
        del.first = keys.value('x');
        del.last = keys.value('y');
        break;
    case 'x':
        del.tag = Tag::column;
        del.x = keys.value('x');
        break;
    case 'y':
        del.tag = Tag::row;
        del.y = keys.value('y');
        break;
    case 'z':
        del.tag = Tag::z_index;
        del.z = keys.signedValue('z');
        break;
    default: return std::unexpected(Error::InvalidFormat);
    }
    return del;
}

// Here `c` and `r` are frame numbers, where Display reads them as columns and rows, and `X` is the
// replace flag, set only by exactly 1.
AnimationFrame AnimationFrame::parse(const KeyTable &keys) {
    return AnimationFrame{
        .x = keys.value('x'),
        .y = keys.value('y'),
        .base_frame = keys.value('c'),
        .frame = keys.value('r'),
        .gap = keys.signedValue('z'),
        .background = keys.value('Y'),
        .replace = keys.value('X') == 1,
    };
}

// Here `s` and `v` are the playback state and loop count, where Transmission reads them as width
// and height. A state above 3 becomes 0, the same as s=0.
AnimationControl AnimationControl::parse(const KeyTable &keys) {
    const std::uint32_t s = keys.value('s');
    return AnimationControl{
        .image_id = keys.value('i'),
        .image_number = keys.value('I'),
        .placement_id = keys.value('p'),
        .frame = keys.value('r'),
        .gap = keys.signedValue('z'),
        .shown_frame = keys.value('c'),
        .loops = keys.value('v'),
        .state = s <= 3 ? s : 0,
    };
}

// `r` names the source frame and `c` the destination. Lower-case `x` and `y` fill the plain
// position and the capitals the source position. Any `C` other than 0 sets replace.
Composition Composition::parse(const KeyTable &keys) {
    return Composition{
        .image_id = keys.value('i'),
        .image_number = keys.value('I'),
        .placement_id = keys.value('p'),
        .destination_frame = keys.value('c'),
        .source_frame = keys.value('r'),
        .x = keys.value('x'),
        .y = keys.value('y'),
        .width = keys.value('w'),
        .height = keys.value('h'),
        .source_x = keys.value('X'),
        .source_y = keys.value('Y'),
        .replace = keys.value('C') != 0,
    };
}

// Takes over the payload block and empties the source's pointer, so only one of the two parsers
// frees it. The state, key and text buffer come along too, so a parser moved in the middle of a
// key or value carries on where it stopped.
Parser::Parser(Parser &&other) noexcept
    : allocator_(other.allocator_), keys_(other.keys_), payload_(other.payload_), payload_len_(other.payload_len_),
      payload_capacity_(other.payload_capacity_), max_bytes_(other.max_bytes_), text_len_(other.text_len_),
      key_(other.key_), state_(other.state_) {
    std::memcpy(text_, other.text_, sizeof text_);
    other.payload_ = nullptr;
    other.payload_len_ = other.payload_capacity_ = 0;
}

Parser &Parser::operator=(Parser &&other) noexcept {
    // Without this check, moving a parser onto itself would free the payload it is about to take.
    if (this != &other) {
        deinit();
        // deinit has released the old payload, so rebuilding the object in place loses no memory.
        new (this) Parser(std::move(other));
    }
    return *this;
}

// The block is freed with the capacity it was allocated with, not the length in use. Clearing the
// fields makes a second call do nothing.
void Parser::deinit() {
    if (payload_) allocator_.free(payload_, payload_capacity_, 1);
    payload_ = nullptr;
    payload_len_ = payload_capacity_ = 0;
}

std::expected<void, Error> Parser::appendPayload(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    // The limit counts the base64 text, not the decoded bytes. The first test keeps the
    // subtraction from wrapping, and a payload of exactly max_bytes_ is accepted.
    if (payload_len_ >= max_bytes_ || bytes.size() > max_bytes_ - payload_len_) return std::unexpected(Error::OutOfMemory);
    const std::size_t needed = payload_len_ + bytes.size();
    if (needed > payload_capacity_) {
        const std::size_t l = payload_len_ + 1;
        // Growth by half keeps byte-by-byte feeding from reallocating each time: the first byte
        // gets 1 + 0 + 128 = 129, and the 130th gets 130 + 65 + 128 = 323.
        std::size_t grown = l + l / 2;
        grown = grown > SIZE_MAX - 128 ? SIZE_MAX : grown + 128;
        // A large slice can need more than the growth step gives.
        if (grown < needed) grown = needed;
        auto *fresh = static_cast<std::uint8_t *>(allocator_.alloc(grown, 1));
        // The old block stays with the parser, which still has to free it.
        if (!fresh) return std::unexpected(Error::OutOfMemory);
        if (payload_len_) std::memcpy(fresh, payload_, payload_len_);
        if (payload_) allocator_.free(payload_, payload_capacity_, 1);
        payload_ = fresh;
        payload_capacity_ = grown;
    }
    std::memcpy(payload_ + payload_len_, bytes.data(), bytes.size());
    payload_len_ = needed;
    return {};
}

// Stores the buffered text under key_ and moves to `next`. The state and text length change before
// parsing, so a refused value still leaves the parser ready for what follows. The span keeps its
// own length, and the bytes stay in text_ until the next feed.
std::expected<void, Error> Parser::finishValue(State next) {
    state_ = next;
    const std::span<const std::uint8_t> text(text_, text_len_);
    text_len_ = 0;
    std::uint32_t value;
    // A single byte that is not a digit stands for its own code: a=T stores 84, while s=5 stores
    // the number 5. Longer or empty text must parse as a number.
    if (text.size() == 1 && !isDigit(text[0])) {
        value = text[0];
    } else {
        auto parsed = parseNumber(text, isSignedKey(key_));
        if (!parsed) return std::unexpected(parsed.error());
        value = *parsed;
    }
    keys_.set(key_, value);
    return {};
}

// Advances the state machine by one byte. Separators are never stored with a value, and an error
// can come only from finishing a value or from growing the payload.
std::expected<void, Error> Parser::feed(std::uint8_t byte) {
    switch (state_) {
    case State::control_key:
        if (byte == ';') {
            state_ = State::data;
        } else if (byte == '=') {
            // A key is exactly one byte; with "ab=" or a bare "=" the value is skipped instead of
            // failing the command.
            if (text_len_ == 1) {
                key_ = text_[0];
                state_ = State::control_value;
            } else {
                state_ = State::control_value_ignore;
            }
            text_len_ = 0;
        } else if (text_len_ == max_text) {
            text_len_ = 0;
            state_ = State::control_key_ignore;
        } else {
            text_[text_len_++] = byte;
        }
        return {};
    case State::control_key_ignore:
        // Only '=' leads out of this state; a ';' seen here does not start the payload.
        if (byte == '=') state_ = State::control_value_ignore;
        return {};
    case State::control_value:
        if (byte == ',') return finishValue(State::control_key);
        if (byte == ';') return finishValue(State::data);
        // A value longer than max_text is dropped without an error, and its key is not set.
        if (text_len_ == max_text) {
            text_len_ = 0;
            state_ = State::control_value_ignore;
        } else {
            text_[text_len_++] = byte;
        }
        return {};
    case State::control_value_ignore:
        // The two ignoring states lead only to each other or to the payload, so after one skipped
        // value the pairs behind it are skipped too, until a ';' that follows a '='.
        if (byte == ',') state_ = State::control_key_ignore;
        else if (byte == ';') state_ = State::data;
        return {};
    case State::data: return appendPayload(std::span(&byte, 1));
    }
    return {};
}

// Control bytes go through feed one at a time. Once the state is data, the rest of the slice is
// appended in one copy. An error stops at once and leaves the remaining bytes unread.
std::expected<void, Error> Parser::feedSlice(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (state_ == State::data) return appendPayload(bytes);
        if (auto r = feed(bytes.front()); !r) return r;
        bytes = bytes.subspan(1);
    }
    return {};
}

Expected<Command, Error> Parser::complete() {
    // The error returns below go through here, so the payload is freed when no command results.
    const auto failed = [this](Error e) {
        deinit();
        return std::unexpected(e);
    };
    switch (state_) {
    // Input that ends inside a key, or has no bytes at all, is not a command.
    case State::control_key:
    case State::control_key_ignore: return failed(Error::InvalidFormat);
    case State::control_value:
        // The last value has no ',' or ';' behind it when there is no payload, as in "a=q", so it
        // is stored here, before the table is read.
        if (auto r = finishValue(State::data); !r) return failed(r.error());
        break;
    case State::control_value_ignore:
    case State::data: break;
    }

    Command command;
    const auto action = actionOf(keys_);
    if (!action) return failed(action.error());
    command.action = *action;
    switch (command.action) {
    case Action::query:
    case Action::transmit:
    case Action::transmit_and_display:
    case Action::transmit_animation_frame: {
        auto t = Transmission::parse(keys_);
        if (!t) return failed(t.error());
        command.transmission_params = *t;
        // This action carries both sets of parameters, read from the same table.
        if (command.action == Action::transmit_and_display) command.display_params = Display::parse(keys_);
        if (command.action == Action::transmit_animation_frame)
            command.animation_frame_params = AnimationFrame::parse(keys_);
        break;
    }
    case Action::display: command.display_params = Display::parse(keys_); break;
    case Action::delete_: {
        auto d = Delete::parse(keys_);
        if (!d) return failed(d.error());
        command.delete_params = *d;
        break;
    }
    case Action::control_animation: command.animation_control_params = AnimationControl::parse(keys_); break;
    case Action::compose_animation: command.composition_params = Composition::parse(keys_); break;
    }
    const std::uint32_t q = keys_.value('q');
    // Values above 2 count as 2.
    command.quiet = q == 0 ? 0 : q == 1 ? 1 : 2;

    if (payload_len_ == 0) {
        deinit();
        return command;
    }
    // Decoded in place: three bytes never take more room than the four characters they came from.
    const std::string_view text(reinterpret_cast<const char *>(payload_), payload_len_);
    const auto decoded = simd::base64::decode(text, std::span(payload_, payload_len_));
    if (!decoded) {
        log::warn("kitty_gfx", "failed to decode base64 payload data: error.Base64Invalid");
        return failed(Error::InvalidData);
    }
    const std::size_t len = decoded->size();
    // Text that decodes to nothing counts as no payload, and its block is freed.
    if (len == 0) {
        deinit();
        return command;
    }
    // The command owns exactly its bytes.
    if (len != payload_capacity_ && !allocator_.resize(payload_, payload_capacity_, 1, len)) {
        // The block could not be shrunk in place, so the bytes move to one of the exact size:
        // eight characters in a first block of 129 bytes decode to at most six.
        auto *exact = static_cast<std::uint8_t *>(allocator_.alloc(len, 1));
        // payload_ still points to the old block with its old capacity, which is what failed()
        // frees.
        if (!exact) return failed(Error::OutOfMemory);
        std::memcpy(exact, payload_, len);
        allocator_.free(payload_, payload_capacity_, 1);
        payload_ = exact;
    }
    command.payload = std::span(payload_, len);
    // The command owns the block now; clearing the fields keeps a later deinit of the parser from
    // freeing it.
    payload_ = nullptr;
    payload_len_ = payload_capacity_ = 0;
    return command;
}

} // namespace quorvel::kitty::graphics_command
