#pragma once

// The table-driven state machine of the control-sequence grammar. It turns one byte at a time
// into at most three raw actions and knows nothing of screens: the caller (the stream) decides
// what an action does. All storage is inline; a step never allocates.

#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "lib/log.h"

namespace quorvel {

namespace osc {
struct Command; // the OSC parser's result; the byte parser only carries the pointer
} // namespace osc

// What the parser needs of the OSC parser it feeds: reset on entering the OSC string, one
// payload byte at a time, and the end with the byte that left the string, which returns the
// finished command or null (a cancelled or invalid OSC).
template <typename T>
concept OscSink = requires(T &osc, std::uint8_t byte) {
    osc.reset();
    osc.next(byte);
    { osc.end(byte) } -> std::convertible_to<osc::Command *>;
};

struct Parser {
    // One byte; the values are the column order of the table.
    enum class State : std::uint8_t {
        ground,
        escape,
        escape_intermediate,
        csi_entry,
        csi_intermediate,
        csi_param,
        csi_ignore,
        dcs_entry,
        dcs_param,
        dcs_intermediate,
        dcs_passthrough,
        dcs_ignore,
        osc_string,
        sos_pm_apc_string, // SOS, PM and APC share it
    };
    static constexpr std::size_t state_count = 14;

    enum class TransitionAction : std::uint8_t {
        none,
        ignore, // the byte is dropped
        print,
        execute,
        collect,
        param, // parameter digit or separator
        esc_dispatch,
        csi_dispatch,
        put,     // DCS data byte
        osc_put, // to the OSC parser; nothing is emitted
        apc_put,
    };

    // Two bytes per entry so the whole table (256 bytes x 14 states) is 7,168 bytes of
    // constant data, small enough to stay in L1 next to the parser.
    struct Transition {
        State next;
        TransitionAction action;
        constexpr bool operator==(const Transition &) const = default;
    };
    static_assert(sizeof(Transition) == 2);

    static constexpr std::size_t max_intermediates = 4; // a fifth is dropped with a warning; the sequence goes on
    static constexpr std::size_t max_params = 24;       // a CSI whose 24 slots are full at its final byte is dropped
    static constexpr std::uint16_t max_param_value = 65535; // larger values saturate

    // Bit i: parameter i was ended by ':' rather than ';'.
    using SeparatorSet = std::bitset<max_params>;

    // The records below view the parser's own arrays: valid until the next step.
    struct CsiCommand {
        std::span<const std::uint8_t> intermediates;
        std::span<const std::uint16_t> params;
        SeparatorSet params_sep;
        std::uint8_t final; // 0x40-0x7E

        // The form every warning shows: ESC [ ? { 1049 } h. The blanks around the
        // intermediates and the braces stay even when those are empty.
        friend void put(log::Record &record, const CsiCommand &command);
    };

    struct EscCommand {
        std::span<const std::uint8_t> intermediates;
        std::uint8_t final; // 0x30-0x7E
    };

    struct DcsHeader {
        std::span<const std::uint8_t> intermediates;
        std::span<const std::uint16_t> params;
        std::uint8_t final; // the byte that entered dcs_passthrough
    };

    // A raw parsing event. The payload member is named after its tag.
    struct Action {
        enum class Tag : std::uint8_t {
            print,
            execute,
            csi_dispatch,
            esc_dispatch,
            osc_dispatch,
            dcs_hook,
            dcs_put,
            dcs_unhook,
            apc_start,
            apc_put,
            apc_end,
        };

        Tag tag;
        union {
            std::uint32_t print;  // the byte as a codepoint
            std::uint8_t execute; // C0, or a C1 byte 0x80-0x9F
            CsiCommand csi_dispatch;
            EscCommand esc_dispatch;
            osc::Command *osc_dispatch;
            DcsHeader dcs_hook;
            std::uint8_t dcs_put;
            std::uint8_t apc_put;
        };

        static Action ofTag(Tag tag) { return Action(tag); }
        static Action ofByte(Tag tag, std::uint8_t byte);
        static Action ofCsi(const CsiCommand &command);
        static Action ofEsc(const EscCommand &command);
        static Action ofOsc(osc::Command *command);
        static Action ofDcs(const DcsHeader &header);

    private:
        explicit Action(Tag t) : tag(t), print(0) {}
    };

    // Exit, transition and entry action of one step, in delivery order.
    using Actions = std::array<std::optional<Action>, 3>;

    static constexpr std::array<Transition, 256 * state_count> buildTable();
    static const std::array<Transition, 256 * state_count> table;

    static constexpr Transition transition(std::uint8_t byte, State state);

    State state = State::ground;
    std::array<std::uint8_t, max_intermediates> intermediates{};
    std::uint8_t intermediates_len = 0;
    std::array<std::uint16_t, max_params> params{};
    std::uint8_t params_len = 0;
    SeparatorSet params_sep;
    std::uint16_t param_acc = 0;
    bool param_has_digits = false;

    // One byte. `state` already holds the new state when the caller delivers the actions.
    template <OscSink Osc>
    Actions next(std::uint8_t byte, Osc &osc);

    // The entry action of escape, csi_entry and dcs_entry. Public because the stream's fast
    // paths enter those states without a table step.
    void clear() {
        intermediates_len = 0;
        params_len = 0;
        params_sep.reset();
        param_acc = 0;
        param_has_digits = false;
    }

    // The collect and param rules, shared with the stream's parameter fast path.
    void collect(std::uint8_t byte);
    void param(std::uint8_t byte) {
        if (byte == ';' || byte == ':') {
            if (params_len >= max_params) return; // no slot left: the separator is dropped
            params[params_len] = param_acc;
            if (byte == ':') params_sep.set(params_len);
            ++params_len;
            param_acc = 0;
            param_has_digits = false;
            return;
        }
        const std::uint32_t times_ten = std::uint32_t{param_acc} * 10;
        const std::uint32_t capped = times_ten < max_param_value ? times_ten : max_param_value;
        const std::uint32_t sum = capped + (byte - '0');
        param_acc = static_cast<std::uint16_t>(sum < max_param_value ? sum : max_param_value);
        param_has_digits = true;
    }

    // Writes the mixed-separator warning with the printed command.
    static void warnCsiSepMismatch(const CsiCommand &command);

private:
    // Moves a pending parameter into the list, so a final byte appends it exactly once.
    void finishPendingParam() {
        if (!param_has_digits) return;
        params[params_len++] = param_acc;
        param_acc = 0;
        param_has_digits = false;
    }

    std::span<const std::uint8_t> intermediateView() const { return {intermediates.data(), intermediates_len}; }
    std::span<const std::uint16_t> paramView() const { return {params.data(), params_len}; }

    std::optional<Action> csiDispatch(std::uint8_t final);
    std::optional<Action> dcsHook(std::uint8_t final);
};

// ---------------------------------------------------------------------------------------------
// The table, built from the rules at compile time.

constexpr Parser::Transition Parser::transition(std::uint8_t b, State s) {
    using S = State;
    using A = TransitionAction;
    const auto stay = [s](A a) { return Transition{s, a}; };
    const auto to = [](S next, A a) { return Transition{next, a}; };

    // Rules that hold in every state.
    if (b == 0x18 || b == 0x1A) return to(S::ground, A::execute);
    if (b == 0x1B) return to(S::escape, A::none);

    // Strings whose high bytes are data or dropped rather than controls.
    switch (s) {
    case S::dcs_passthrough:
        return stay(b == 0x7F ? A::ignore : A::put);
    case S::dcs_ignore:
        return stay(b >= 0x20 && b <= 0x7F ? A::none : A::ignore);
    case S::osc_string:
        if (b == 0x07) return to(S::ground, A::none);
        return stay(b < 0x20 ? A::ignore : A::osc_put);
    case S::sos_pm_apc_string:
        if (b < 0x80) return stay(A::apc_put);
        if (b == 0x98 || b >= 0x9E) return stay(A::none);
        break; // the rest of 0x80-0x9D takes the C1 rule
    default:
        break;
    }

    // The C1 rule.
    if (b >= 0x80 && b <= 0x9F) {
        switch (b) {
        case 0x90: return to(S::dcs_entry, A::none);
        case 0x98:
        case 0x9E:
        case 0x9F: return to(S::sos_pm_apc_string, A::none);
        case 0x9B: return to(S::csi_entry, A::none);
        case 0x9C: return to(S::ground, A::none);
        case 0x9D: return to(S::osc_string, A::none);
        default: return to(S::ground, A::execute);
        }
    }
    if (b >= 0xA0) return stay(A::none);

    const bool c0 = b < 0x20;
    const bool intermediate = b >= 0x20 && b <= 0x2F;
    const bool digit_or_semicolon = (b >= '0' && b <= '9') || b == ';';
    const bool private_marker = b >= 0x3C && b <= 0x3F;
    const bool csi_final = b >= 0x40 && b <= 0x7E;

    switch (s) {
    case S::ground:
        return stay(c0 ? A::execute : A::print);
    case S::escape:
        if (c0) return stay(A::execute);
        if (intermediate) return to(S::escape_intermediate, A::collect);
        if (b == 0x7F) return stay(A::ignore);
        switch (b) {
        case 'P': return to(S::dcs_entry, A::none);
        case 'X':
        case '^':
        case '_': return to(S::sos_pm_apc_string, A::none);
        case '[': return to(S::csi_entry, A::none);
        case ']': return to(S::osc_string, A::none);
        default: return to(S::ground, A::esc_dispatch);
        }
    case S::escape_intermediate:
        if (c0) return stay(A::execute);
        if (intermediate) return stay(A::collect);
        if (b == 0x7F) return stay(A::ignore);
        return to(S::ground, A::esc_dispatch);
    case S::csi_entry:
        if (c0) return stay(A::execute);
        if (intermediate) return to(S::csi_intermediate, A::collect);
        if (digit_or_semicolon) return to(S::csi_param, A::param);
        if (b == ':') return to(S::csi_ignore, A::none);
        if (private_marker) return to(S::csi_param, A::collect);
        if (csi_final) return to(S::ground, A::csi_dispatch);
        return stay(A::ignore);
    case S::csi_intermediate:
        if (c0) return stay(A::execute);
        if (intermediate) return stay(A::collect);
        if (csi_final) return to(S::ground, A::csi_dispatch);
        if (b == 0x7F) return stay(A::ignore);
        return to(S::csi_ignore, A::none);
    case S::csi_param:
        if (c0) return stay(A::execute);
        if (intermediate) return to(S::csi_intermediate, A::collect);
        if (digit_or_semicolon || b == ':') return stay(A::param);
        if (private_marker) return to(S::csi_ignore, A::none);
        if (csi_final) return to(S::ground, A::csi_dispatch);
        return stay(A::ignore);
    case S::csi_ignore:
        if (c0) return stay(A::execute);
        if (csi_final) return to(S::ground, A::none);
        return stay(A::ignore);
    case S::dcs_entry:
        if (c0) return stay(A::ignore);
        if (intermediate) return to(S::dcs_intermediate, A::collect);
        if (digit_or_semicolon) return to(S::dcs_param, A::param);
        if (b == ':') return to(S::dcs_ignore, A::none);
        if (private_marker) return to(S::dcs_param, A::collect);
        if (csi_final) return to(S::dcs_passthrough, A::none);
        return stay(A::ignore);
    case S::dcs_param:
        if (c0) return stay(A::ignore);
        if (intermediate) return to(S::dcs_intermediate, A::collect);
        if (digit_or_semicolon) return stay(A::param);
        if (b == ':' || private_marker) return to(S::dcs_ignore, A::none);
        if (csi_final) return to(S::dcs_passthrough, A::none);
        return stay(A::ignore);
    case S::dcs_intermediate:
        if (c0) return stay(A::ignore);
        if (intermediate) return stay(A::collect);
        if (csi_final) return to(S::dcs_passthrough, A::none);
        if (b == 0x7F) return stay(A::ignore);
        return to(S::dcs_ignore, A::none);
    default:
        break; // the string states returned above
    }
    return stay(A::none);
}

constexpr std::array<Parser::Transition, 256 * Parser::state_count> Parser::buildTable() {
    std::array<Transition, 256 * state_count> t{};
    for (std::size_t b = 0; b < 256; ++b)
        for (std::size_t s = 0; s < state_count; ++s)
            t[b * state_count + s] = transition(static_cast<std::uint8_t>(b), static_cast<State>(s));
    return t;
}

inline constexpr std::array<Parser::Transition, 256 * Parser::state_count> Parser::table = Parser::buildTable();
static_assert(sizeof(Parser::table) == 7168);

// ---------------------------------------------------------------------------------------------
// One step.

template <OscSink Osc>
Parser::Actions Parser::next(std::uint8_t byte, Osc &osc) {
    const Transition t = table[std::size_t{byte} * state_count + static_cast<std::size_t>(state)];
    const bool leaving = t.next != state;
    Actions out;

    if (leaving) {
        switch (state) {
        case State::dcs_passthrough: out[0] = Action::ofTag(Action::Tag::dcs_unhook); break;
        case State::sos_pm_apc_string: out[0] = Action::ofTag(Action::Tag::apc_end); break;
        case State::osc_string:
            // A cancelled (CAN, SUB) or invalid OSC comes back as null and is not dispatched.
            if (osc::Command *command = osc.end(byte)) out[0] = Action::ofOsc(command);
            break;
        default: break;
        }
    }

    switch (t.action) {
    case TransitionAction::none:
    case TransitionAction::ignore: break;
    case TransitionAction::print: out[1] = Action::ofByte(Action::Tag::print, byte); break;
    case TransitionAction::execute: out[1] = Action::ofByte(Action::Tag::execute, byte); break;
    case TransitionAction::collect: collect(byte); break;
    case TransitionAction::param: param(byte); break;
    case TransitionAction::esc_dispatch: out[1] = Action::ofEsc({intermediateView(), byte}); break;
    case TransitionAction::csi_dispatch: out[1] = csiDispatch(byte); break;
    case TransitionAction::put: out[1] = Action::ofByte(Action::Tag::dcs_put, byte); break;
    case TransitionAction::osc_put: osc.next(byte); break;
    case TransitionAction::apc_put: out[1] = Action::ofByte(Action::Tag::apc_put, byte); break;
    }

    if (leaving) {
        switch (t.next) {
        case State::escape:
        case State::csi_entry:
        case State::dcs_entry: clear(); break;
        case State::osc_string: osc.reset(); break;
        case State::sos_pm_apc_string: out[2] = Action::ofTag(Action::Tag::apc_start); break;
        case State::dcs_passthrough: out[2] = dcsHook(byte); break;
        default: break;
        }
    }

    state = t.next;
    return out;
}

inline Parser::Action Parser::Action::ofByte(Tag tag, std::uint8_t byte) {
    Action a(tag);
    switch (tag) {
    case Tag::print: a.print = byte; break;
    case Tag::execute: a.execute = byte; break;
    case Tag::dcs_put: a.dcs_put = byte; break;
    case Tag::apc_put: a.apc_put = byte; break;
    default: break;
    }
    return a;
}

inline Parser::Action Parser::Action::ofCsi(const CsiCommand &command) {
    Action a(Tag::csi_dispatch);
    std::construct_at(&a.csi_dispatch, command);
    return a;
}

inline Parser::Action Parser::Action::ofEsc(const EscCommand &command) {
    Action a(Tag::esc_dispatch);
    std::construct_at(&a.esc_dispatch, command);
    return a;
}

inline Parser::Action Parser::Action::ofOsc(osc::Command *command) {
    Action a(Tag::osc_dispatch);
    a.osc_dispatch = command;
    return a;
}

inline Parser::Action Parser::Action::ofDcs(const DcsHeader &header) {
    Action a(Tag::dcs_hook);
    std::construct_at(&a.dcs_hook, header);
    return a;
}

inline std::optional<Parser::Action> Parser::csiDispatch(std::uint8_t final) {
    if (params_len >= max_params) return std::nullopt; // every slot full: dropped without a warning
    finishPendingParam();
    const CsiCommand command{intermediateView(), paramView(), params_sep, final};
    if (params_sep.any() && final != 'm') {
        warnCsiSepMismatch(command);
        return std::nullopt;
    }
    return Action::ofCsi(command);
}

inline std::optional<Parser::Action> Parser::dcsHook(std::uint8_t final) {
    // With every slot full no hook is given; the data bytes still follow as puts.
    if (params_len >= max_params) return std::nullopt;
    finishPendingParam();
    return Action::ofDcs({intermediateView(), paramView(), final});
}

} // namespace quorvel
