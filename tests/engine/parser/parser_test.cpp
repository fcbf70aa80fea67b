/*
 * Checks the escape-sequence parser at three levels: its transition table, single steps, and whole
 * byte sequences. The table is compared with an independent list of byte-range rules, and the same
 * rules then predict what one step from each state does with each byte value. Recorder feeds the
 * parser and turns both its returned actions and its calls into a fake OSC sink into words in one
 * ordered list, so a test compares plain text. LogCapture collects the warnings a sequence causes,
 * and the last test checks how a CSI command is printed in the log.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log.h"
#include "terminal/parser.h"

namespace {

using quorvel::Parser;
using State = Parser::State;
using TA = Parser::TransitionAction;
using Tag = Parser::Action::Tag;

// ---------------------------------------------------------------------------------------------
// Recording: every action and every call into the OSC parser becomes one word.

std::string byteText(std::uint8_t b) {
    // Space to tilde stand for themselves; the rest become hex, so a line feed reads 0x0a and DEL
    // reads 0x7f.
    if (b >= 0x20 && b <= 0x7E) return std::string(1, static_cast<char>(b));
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", b);
    return hex;
}

// Intermediates, then the parameters with the separator that ended each, then the final.
std::string sequenceText(std::span<const std::uint8_t> intermediates, std::span<const std::uint16_t> params,
                         const Parser::SeparatorSet &sep, std::uint8_t final) {
    std::string s;
    for (auto b : intermediates) s += static_cast<char>(b);
    // A set bit i means parameter i was ended by a colon, so 4:3 has bit 0 set. A semicolon is
    // written only between parameters, while a colon after the last one would still show up.
    for (std::size_t i = 0; i < params.size(); ++i) {
        s += std::to_string(params[i]);
        if (sep.test(i))
            s += ':';
        else if (i + 1 < params.size())
            s += ';';
    }
    return s + static_cast<char>(final);
}

std::string describe(const Parser::Action &a) {
    switch (a.tag) {
    case Tag::print: return "print(" + byteText(static_cast<std::uint8_t>(a.print)) + ")";
    case Tag::execute: return "exec(" + byteText(a.execute) + ")";
    case Tag::csi_dispatch: {
        const auto &c = a.csi_dispatch;
        return "csi(" + sequenceText(c.intermediates, c.params, c.params_sep, c.final) + ")";
    }
    case Tag::esc_dispatch: return "esc(" + sequenceText(a.esc_dispatch.intermediates, {}, {}, a.esc_dispatch.final) + ")";
    case Tag::osc_dispatch: return "osc_dispatch";
    // No separator set is passed for a DCS header, so its parameters are joined with semicolons.
    case Tag::dcs_hook: return "hook(" + sequenceText(a.dcs_hook.intermediates, a.dcs_hook.params, {}, a.dcs_hook.final) + ")";
    case Tag::dcs_put: return "put(" + byteText(a.dcs_put) + ")";
    case Tag::dcs_unhook: return "unhook";
    case Tag::apc_start: return "apc_start";
    case Tag::apc_put: return "apc_put(" + byteText(a.apc_put) + ")";
    case Tag::apc_end: return "apc_end";
    }
    return "?";
}

// Stands in for the OSC parser: a CAN or SUB cancels the OSC (end returns null), any other
// terminator gives a command.
alignas(16) unsigned char command_storage[16];

// Does not own the list: it writes into the Recorder's events, which puts sink calls and parser
// actions in the order they happened.
struct FakeOsc {
    std::vector<std::string> *events;
    void reset() { events->push_back("osc_reset"); }
    void next(std::uint8_t b) { events->push_back("osc_put(" + byteText(b) + ")"); }
    quorvel::osc::Command *end(std::uint8_t b) {
        events->push_back("osc_end(" + byteText(b) + ")");
        if (b == 0x18 || b == 0x1A) return nullptr;
        // Only the fact that the pointer is not null matters: describe never reads the command, so
        // the storage needs no real object.
        return reinterpret_cast<quorvel::osc::Command *>(command_storage);
    }
};
// Stops the build here, with a clear place to look, if the fake no longer fits the interface the
// parser asks of a sink.
static_assert(quorvel::OscSink<FakeOsc>);

// osc points at this object's own events, so a copied Recorder would still write to the original's
// list. Create one in place and do not copy or move it.
struct Recorder {
    Parser parser;
    std::vector<std::string> events;
    FakeOsc osc{&events};

    void feed(std::string_view bytes) {
        for (char c : bytes) {
            // Sink calls are recorded while next runs and the returned actions after it, so for
            // one byte the calls come first. Actions become text before the next byte is parsed,
            // so nothing recorded depends on parameters the parser may reuse.
            const auto actions = parser.next(static_cast<std::uint8_t>(c), osc);
            // Unfilled slots are skipped; a byte that only collects or is ignored therefore leaves
            // no word.
            for (const auto &a : actions)
                if (a) events.push_back(describe(*a));
        }
    }
    // Joins the words with single spaces and empties the list, so it also serves to throw away the
    // events of a setup prefix.
    std::string take() {
        std::string s;
        for (const auto &e : events) s += (s.empty() ? "" : " ") + e;
        events.clear();
        return s;
    }
};

// Registers its own address with the logger, so it must stay where it was built until the
// destructor has removed the sink.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        quorvel::log::setSink(
            [](void *self, std::uint32_t, std::string_view scope, std::string_view text) {
                // The views are copied into a string of the form "scope: text", which is why
                // expected warnings begin with "parser: ".
                static_cast<LogCapture *>(self)->lines.push_back(std::string(scope) + ": " + std::string(text));
            },
            this);
    }
    // Without this the logger would keep calling into a destroyed object.
    ~LogCapture() { quorvel::log::setSink(nullptr, nullptr); }
};

// ---------------------------------------------------------------------------------------------
// The oracle: the same grammar written as byte ranges per set of states, first match wins.

constexpr std::uint16_t bit(State s) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(s)); }
// Fourteen bits, one per state. A state numbered 14 or higher would match no rule and fail the
// table test until the mask grows.
constexpr std::uint16_t all_states = 0x3FFF;
constexpr std::uint16_t string_states =
    bit(State::dcs_passthrough) | bit(State::dcs_ignore) | bit(State::osc_string) | bit(State::sos_pm_apc_string);
// States in which bytes 0x80 to 0x9F act as controls. The string states are left out because DCS
// and OSC data may contain such bytes; the APC string is added back row by row in the rules.
constexpr std::uint16_t c1_states = all_states & ~string_states;
constexpr std::uint16_t apc = bit(State::sos_pm_apc_string);
constexpr std::uint16_t csi_collecting = bit(State::csi_entry) | bit(State::csi_intermediate) | bit(State::csi_param);
constexpr std::uint16_t dcs_collecting = bit(State::dcs_entry) | bit(State::dcs_param) | bit(State::dcs_intermediate);
// DCS header states are absent on purpose: there the rules ignore a C0 byte instead of executing
// it.
constexpr std::uint16_t executes_c0 = bit(State::ground) | bit(State::escape) | bit(State::escape_intermediate) |
                                      csi_collecting | bit(State::csi_ignore);

// One row covers a mask of states and a byte range whose ends are both included.
struct Rule {
    std::uint16_t states;
    std::uint8_t lo, hi;
    int next; // -1: stays
    TA action;
};

constexpr int stay = -1;
// Gives a state as int, so that it can share the next field with the -1 that means staying.
constexpr int to(State s) { return static_cast<int>(s); }

// Order carries meaning, because narrow rows must come before the wide ones they overlap. In the
// APC string 0x98 and 0x9E stay put thanks to the two apc rows; further down, the shared C1 rows
// would start a new string. BEL ends an OSC only because its row precedes the one ignoring 0x00 to
// 0x1F, and 'P' after ESC opens a DCS only because it precedes the dispatch row for 0x30 to 0x7E.
// TA::none with a new state still leads to entry and exit actions, which the step test adds
// itself.
const Rule rules[] = {
    {all_states, 0x18, 0x18, to(State::ground), TA::execute},
    {all_states, 0x1A, 0x1A, to(State::ground), TA::execute},
    {all_states, 0x1B, 0x1B, to(State::escape), TA::none},

    {apc, 0x98, 0x98, stay, TA::none},
    {apc, 0x9E, 0xFF, stay, TA::none},
    {c1_states | apc, 0x90, 0x90, to(State::dcs_entry), TA::none},
    {c1_states | apc, 0x98, 0x98, to(State::sos_pm_apc_string), TA::none},
    {c1_states | apc, 0x9E, 0x9F, to(State::sos_pm_apc_string), TA::none},
    {c1_states | apc, 0x9B, 0x9B, to(State::csi_entry), TA::none},
    {c1_states | apc, 0x9C, 0x9C, to(State::ground), TA::none},
    {c1_states | apc, 0x9D, 0x9D, to(State::osc_string), TA::none},
    {c1_states | apc, 0x80, 0x9F, to(State::ground), TA::execute},
    {c1_states, 0xA0, 0xFF, stay, TA::none},

    {executes_c0, 0x00, 0x1F, stay, TA::execute},
    {dcs_collecting | bit(State::dcs_ignore), 0x00, 0x1F, stay, TA::ignore},
    {bit(State::dcs_passthrough), 0x00, 0x1F, stay, TA::put},
    {bit(State::osc_string), 0x07, 0x07, to(State::ground), TA::none},
    {bit(State::osc_string), 0x00, 0x1F, stay, TA::ignore},
    {apc, 0x00, 0x7F, stay, TA::apc_put},

    {bit(State::ground), 0x20, 0x7F, stay, TA::print},

    {bit(State::escape), 0x20, 0x2F, to(State::escape_intermediate), TA::collect},
    {bit(State::escape), 'P', 'P', to(State::dcs_entry), TA::none},
    {bit(State::escape), 'X', 'X', to(State::sos_pm_apc_string), TA::none},
    {bit(State::escape), '^', '_', to(State::sos_pm_apc_string), TA::none},
    {bit(State::escape), '[', '[', to(State::csi_entry), TA::none},
    {bit(State::escape), ']', ']', to(State::osc_string), TA::none},
    {bit(State::escape_intermediate), 0x20, 0x2F, stay, TA::collect},
    {bit(State::escape) | bit(State::escape_intermediate), 0x7F, 0x7F, stay, TA::ignore},
    {bit(State::escape) | bit(State::escape_intermediate), 0x30, 0x7E, to(State::ground), TA::esc_dispatch},

    {bit(State::csi_entry), 0x20, 0x2F, to(State::csi_intermediate), TA::collect},
    {bit(State::csi_entry), 0x30, 0x39, to(State::csi_param), TA::param},
    {bit(State::csi_entry), 0x3B, 0x3B, to(State::csi_param), TA::param},
    {bit(State::csi_entry), 0x3A, 0x3A, to(State::csi_ignore), TA::none},
    {bit(State::csi_entry), 0x3C, 0x3F, to(State::csi_param), TA::collect},
    {bit(State::csi_intermediate), 0x20, 0x2F, stay, TA::collect},
    {bit(State::csi_intermediate), 0x30, 0x3F, to(State::csi_ignore), TA::none},
    {bit(State::csi_param), 0x20, 0x2F, to(State::csi_intermediate), TA::collect},
    {bit(State::csi_param), 0x30, 0x3B, stay, TA::param},
    {bit(State::csi_param), 0x3C, 0x3F, to(State::csi_ignore), TA::none},
    {csi_collecting, 0x40, 0x7E, to(State::ground), TA::csi_dispatch},
    {csi_collecting, 0x7F, 0x7F, stay, TA::ignore},
    {bit(State::csi_ignore), 0x20, 0x3F, stay, TA::ignore},
    {bit(State::csi_ignore), 0x7F, 0x7F, stay, TA::ignore},
    {bit(State::csi_ignore), 0x40, 0x7E, to(State::ground), TA::none},

    {bit(State::dcs_entry), 0x20, 0x2F, to(State::dcs_intermediate), TA::collect},
    {bit(State::dcs_entry), 0x30, 0x39, to(State::dcs_param), TA::param},
    {bit(State::dcs_entry), 0x3B, 0x3B, to(State::dcs_param), TA::param},
    {bit(State::dcs_entry), 0x3A, 0x3A, to(State::dcs_ignore), TA::none},
    {bit(State::dcs_entry), 0x3C, 0x3F, to(State::dcs_param), TA::collect},
    {bit(State::dcs_param), 0x20, 0x2F, to(State::dcs_intermediate), TA::collect},
    {bit(State::dcs_param), 0x30, 0x39, stay, TA::param},
    {bit(State::dcs_param), 0x3B, 0x3B, stay, TA::param},
    {bit(State::dcs_param), 0x3A, 0x3A, to(State::dcs_ignore), TA::none},
    {bit(State::dcs_param), 0x3C, 0x3F, to(State::dcs_ignore), TA::none},
    {bit(State::dcs_intermediate), 0x20, 0x2F, stay, TA::collect},
    {bit(State::dcs_intermediate), 0x30, 0x3F, to(State::dcs_ignore), TA::none},
    {dcs_collecting, 0x40, 0x7E, to(State::dcs_passthrough), TA::none},
    {dcs_collecting, 0x7F, 0x7F, stay, TA::ignore},
    {bit(State::dcs_passthrough), 0x20, 0x7E, stay, TA::put},
    {bit(State::dcs_passthrough), 0x7F, 0x7F, stay, TA::ignore},
    {bit(State::dcs_passthrough), 0x80, 0xFF, stay, TA::put},
    {bit(State::dcs_ignore), 0x20, 0x7F, stay, TA::none},
    {bit(State::dcs_ignore), 0x80, 0xFF, stay, TA::ignore},

    {bit(State::osc_string), 0x20, 0xFF, stay, TA::osc_put},
};

// Returns false and leaves out untouched when no row matches, so a gap in the rules can be told
// from a wrong entry.
bool oracle(State s, std::uint8_t b, Parser::Transition &out) {
    for (const Rule &r : rules) {
        if ((r.states & bit(s)) == 0 || b < r.lo || b > r.hi) continue;
        // A row that stays names no state, since its mask may cover several; the state asked about
        // is filled in here.
        out = {r.next == stay ? s : static_cast<State>(r.next), r.action};
        return true;
    }
    return false;
}

// How to reach each state, and what a dispatch from it carries before its final byte.
struct StateFixture {
    State state;
    // Bytes fed to a new parser to arrive in the state; the events they cause are thrown away
    // before the step under test.
    std::string_view prefix;
    // For csi_param this is "1", so a final 'A' must dispatch as csi(1A). It is empty for
    // dcs_passthrough, whose header was already delivered by the hook.
    std::string_view collected;
};

// The step test visits just these entries, so a new state needs a line here to be covered by it.
// The colon in the two ignore prefixes is what makes a header invalid at its start.
const StateFixture fixtures[] = {
    {State::ground, "", ""},
    {State::escape, "\x1b", ""},
    {State::escape_intermediate, "\x1b ", " "},
    {State::csi_entry, "\x1b[", ""},
    {State::csi_intermediate, "\x1b[ ", " "},
    {State::csi_param, "\x1b[1", "1"},
    {State::csi_ignore, "\x1b[:", ""},
    {State::dcs_entry, "\x1bP", ""},
    {State::dcs_param, "\x1bP1", "1"},
    {State::dcs_intermediate, "\x1bP ", " "},
    {State::dcs_passthrough, "\x1bPq", ""},
    {State::dcs_ignore, "\x1bP:", ""},
    {State::osc_string, "\x1b]", ""},
    {State::sos_pm_apc_string, "\x1b_", ""},
};

TEST(ParserTable, EveryEntryFollowsTheRules) {
    for (unsigned s = 0; s < Parser::state_count; ++s) {
        for (unsigned b = 0; b < 256; ++b) {
            Parser::Transition expected{};
            // Stops at the first gap, because expected would otherwise hold default values and
            // give a misleading mismatch.
            ASSERT_TRUE(oracle(static_cast<State>(s), static_cast<std::uint8_t>(b), expected))
                << "no rule for state " << s << " byte " << b;
            // The table is grouped by byte, with one entry per state inside each group; with 14
            // states, byte 2 in state 3 is entry 2 * 14 + 3 = 31.
            const Parser::Transition got = Parser::table[b * Parser::state_count + s];
            EXPECT_EQ(static_cast<int>(got.next), static_cast<int>(expected.next)) << "state " << s << " byte " << b;
            EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(expected.action))
                << "state " << s << " byte " << b;
        }
    }
}

// One step from every state with every byte: the new state and the exit, transition and entry
// actions (with the OSC parser calls) as the oracle's entry implies them.
TEST(ParserStep, EveryStateAndByte) {
    for (const StateFixture &f : fixtures) {
        for (unsigned value = 0; value < 256; ++value) {
            const auto b = static_cast<std::uint8_t>(value);
            // A new parser for each byte, so neither state nor collected parameters carry over
            // from the step before.
            Recorder r;
            r.feed(f.prefix);
            // Guards the fixture itself: with a wrong prefix, the comparisons below would be about
            // another state.
            ASSERT_EQ(r.parser.state, f.state);
            r.take();
            Parser::Transition t{};
            ASSERT_TRUE(oracle(f.state, b, t));

            // The OSC parser is called during the step; the actions are delivered after it.
            std::vector<std::string> calls, actions;
            // Exit and entry actions belong to a real change of state. ESC in the escape state
            // leads back to escape, so it has neither.
            const bool leaving = t.next != f.state;
            const std::string dispatched = std::string(f.collected) + static_cast<char>(b);
            // Actions are added in the order exit, transition, entry: CAN inside DCS data must
            // give unhook and then exec(0x18).
            if (leaving && f.state == State::dcs_passthrough) actions.push_back("unhook");
            if (leaving && f.state == State::sos_pm_apc_string) actions.push_back("apc_end");
            if (leaving && f.state == State::osc_string) {
                calls.push_back("osc_end(" + byteText(b) + ")");
                // CAN and SUB still reach the sink through osc_end, but the fake then returns
                // null, so no dispatch may follow.
                if (b != 0x18 && b != 0x1A) actions.push_back("osc_dispatch");
            }
            switch (t.action) {
            case TA::print: actions.push_back("print(" + byteText(b) + ")"); break;
            case TA::execute: actions.push_back("exec(" + byteText(b) + ")"); break;
            case TA::esc_dispatch: actions.push_back("esc(" + dispatched + ")"); break;
            case TA::csi_dispatch: actions.push_back("csi(" + dispatched + ")"); break;
            case TA::put: actions.push_back("put(" + byteText(b) + ")"); break;
            // OSC bytes go to the sink directly and are not returned as actions, so they belong to
            // calls.
            case TA::osc_put: calls.push_back("osc_put(" + byteText(b) + ")"); break;
            case TA::apc_put: actions.push_back("apc_put(" + byteText(b) + ")"); break;
            // Collecting, parameter digits and ignored bytes change at most the parser's inner
            // state, so no word is expected for them.
            default: break;
            }
            if (leaving && t.next == State::osc_string) calls.push_back("osc_reset");
            if (leaving && t.next == State::sos_pm_apc_string) actions.push_back("apc_start");
            // The byte that ends the header is the hook's final: 'q' from dcs_param gives
            // hook(1q).
            if (leaving && t.next == State::dcs_passthrough) actions.push_back("hook(" + dispatched + ")");
            // Calls go in front of actions even where the logic runs the other way: 0x9D inside an
            // APC string leaves it and then opens an OSC, yet the record reads osc_reset, apc_end.
            std::vector<std::string> expected = calls;
            expected.insert(expected.end(), actions.begin(), actions.end());

            // The explicit length of 1 lets byte 0 through, which a C string would treat as its
            // end.
            r.feed(std::string_view(reinterpret_cast<const char *>(&b), 1));
            EXPECT_EQ(r.parser.state, t.next) << "state " << static_cast<int>(f.state) << " byte " << value;
            EXPECT_EQ(r.events, expected) << "state " << static_cast<int>(f.state) << " byte " << value;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Whole sequences.

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Warnings are compared as a whole, so a case that lists none also demands that nothing is logged.
// Inputs come from plain literals and would end at a zero byte.
struct SequenceCase {
    std::string name;
    std::string input;
    std::string events;
    std::vector<std::string> warnings = {};
};

// Each case appends the printed command to this. It must be defined above the table, which uses it
// during its own start-up initialisation.
const std::string sep_warning = "parser: CSI colon or mixed separators only allowed for 'm' command, got: ";

// At most 24 parameters fit. "1;" 23 times and a 5 make exactly 24 and dispatch, but 24 separators
// already drop a CSI, even with no value after them. A DCS over the limit loses only its hook: its
// data and unhook still arrive. A value is appended by its separator or, if it has digits, by the
// final byte, so "1;H" has one parameter and ";H" a single 0. Literals such as "\x7f" "B" are
// split because a hex escape would otherwise swallow the B.
const SequenceCase sequence_cases[] = {
    // Parameters.
    {"colon sub-parameters for SGR", "\x1b[4:3m", "csi(4:3m)"},
    {"mixed separators for SGR", "\x1b[38:2:1:2:3;1m", "csi(38:2:1:2:3;1m)"},
    {"colon outside SGR warns and drops", "\x1b[4:3H", "", {sep_warning + "ESC [  { 4, 3 } H"}},
    {"colon with intermediates shows them", "\x1b[?1:2h", "", {sep_warning + "ESC [ ? { 1, 2 } h"}},
    {"saturates at 65535", "\x1b[99999A", "csi(65535A)"},
    {"65535 exactly", "\x1b[65535A", "csi(65535A)"},
    {"65536 saturates", "\x1b[65536;7A", "csi(65535;7A)"},
    {"trailing separator adds nothing", "\x1b[1;H", "csi(1H)"},
    {"empty leading parameter is 0", "\x1b[;H", "csi(0H)"},
    {"two empty parameters", "\x1b[;;H", "csi(0;0H)"},
    {"no parameters", "\x1b[H", "csi(H)"},
    {"explicit zero", "\x1b[0H", "csi(0H)"},
    {"leading colon is ignored", "\x1b[:1Hx", "print(x)"},
    {"private marker after digits is ignored", "\x1b[1?Hx", "print(x)"},
    {"private marker and intermediate", "\x1b[?1;2$p", "csi(?$1;2p)"},
    {"24 separators drop the sequence", "\x1b[" + repeat(";", 24) + "Hx", "print(x)"},
    {"23 separators and a value give 24", "\x1b[" + repeat("1;", 23) + "5H", "csi(" + repeat("1;", 23) + "5H)"},
    {"25 values drop the sequence", "\x1b[" + repeat("1;", 24) + "1m", ""},
    {"separators past the 24th are dropped", "\x1b[" + repeat("2:", 30) + "m\x1b[5H", "csi(5H)"},
    {"DEL inside CSI is ignored", "\x1b[1\x7f;2m", "csi(1;2m)"},
    {"C0 inside CSI is executed", "\x1b[1\n2m", "exec(0x0a) csi(12m)"},
    {"C1 CSI", "\x9b?25l", "csi(?25l)"},

    // ESC.
    {"designation", "\x1b(B", "esc((B)"},
    {"fifth intermediate warns once", "\x1b !\"#$0", "esc( !\"#0)", {"parser: invalid intermediates count"}},
    {"DEL inside ESC is ignored", "\x1b(\x7f" "B", "esc((B)"},
    {"C1 CSI inside ESC starts a CSI", "\x1b\x9b" "1m", "csi(1m)"},
    {"C1 NEL inside ESC is executed", "\x1b\x85x", "exec(0x85) print(x)"},
    {"ESC ESC restarts", "\x1b(\x1b" "7", "esc(7)"},

    // CAN and SUB cancel and are executed.
    {"CAN in ESC", "\x1b(\x18x", "exec(0x18) print(x)"},
    {"SUB in CSI", "\x1b[1;\x1amx", "exec(0x1a) print(m) print(x)"},
    {"CAN in DCS", "\x1bPqab\x18x", "hook(q) put(a) put(b) unhook exec(0x18) print(x)"},
    {"SUB in OSC cancels it", "\x1b]0;t\x1ax",
     "osc_reset osc_put(0) osc_put(;) osc_put(t) osc_end(0x1a) exec(0x1a) print(x)"},
    {"CAN in APC", "\x1b_ab\x18x", "apc_start apc_put(a) apc_put(b) apc_end exec(0x18) print(x)"},

    // DCS.
    {"DCS with parameters ended by ESC \\", "\x1bP1;2|x\x1b\\", "hook(1;2|) put(x) unhook esc(\\)"},
    {"DCS with intermediates", "\x1bP$qm\x1b\\", "hook($q) put(m) unhook esc(\\)"},
    {"DCS with 24 parameters gets no hook", "\x1bP" + repeat(";", 24) + "qab\x1b\\", "put(a) put(b) unhook esc(\\)"},
    {"DCS with 23 parameters and a value", "\x1bP" + repeat("7;", 23) + "9q\x1b\\", "hook(" + repeat("7;", 23) + "9q) unhook esc(\\)"},
    {"DCS separators past the 24th are dropped", "\x1bP" + repeat(";", 40) + "q\x1b\\", "unhook esc(\\)"},
    {"C1 DCS; ST byte is data inside it", "\x90q\x9c\x1b\\", "hook(q) put(0x9c) unhook esc(\\)"},
    {"DEL inside DCS data is dropped", "\x1bPqa\x7f" "b\x1b\\", "hook(q) put(a) put(b) unhook esc(\\)"},
    {"C0 inside DCS header is ignored", "\x1bP1\n;2q\x1b\\", "hook(1;2q) unhook esc(\\)"},

    // OSC.
    {"OSC ended by BEL", "\x1b]0;t\x07", "osc_reset osc_put(0) osc_put(;) osc_put(t) osc_end(0x07) osc_dispatch"},
    {"OSC ended by ESC \\", "\x1b]2;\x1b\\",
     "osc_reset osc_put(2) osc_put(;) osc_end(0x1b) osc_dispatch esc(\\)"},
    {"0x9C is OSC payload", "\x9d" "0;\x9c\x07", "osc_reset osc_put(0) osc_put(;) osc_put(0x9c) osc_end(0x07) osc_dispatch"},
    {"C0 inside OSC is ignored", "\x1b]0\n\x07", "osc_reset osc_put(0) osc_end(0x07) osc_dispatch"},

    // SOS, PM, APC.
    {"APC ended by ST byte", "\x1b_G\x9c", "apc_start apc_put(G) apc_end"},
    {"APC drops high bytes and keeps DEL and C0", "\x1b_a\xa0\xff\x7f\n\x9e\x98" "b\x1b\\",
     "apc_start apc_put(a) apc_put(0x7f) apc_put(0x0a) apc_put(b) apc_end esc(\\)"},
    {"C1 NEL leaves APC and is executed", "\x1b_a\x85", "apc_start apc_put(a) apc_end exec(0x85)"},
    {"C1 CSI leaves APC", "\x1b_a\x9b" "1m", "apc_start apc_put(a) apc_end csi(1m)"},
    {"SOS and PM share the APC string", "\x1bXa\x9c\x1b^b\x9c\x98" "c\x9c",
     "apc_start apc_put(a) apc_end apc_start apc_put(b) apc_end apc_start apc_put(c) apc_end"},

    // Ground.
    {"text and controls in ground", "a\x7f\x01\xa0", "print(a) print(0x7f) exec(0x01)"},
    {"raw C1 in ground", "\x84\x9c", "exec(0x84)"},
};

TEST(ParserSequences, Table) {
    for (const SequenceCase &c : sequence_cases) {
        // Made anew for each case and before feeding, so warnings are neither missed nor credited
        // to the next case.
        LogCapture log;
        Recorder r;
        r.feed(c.input);
        EXPECT_EQ(r.take(), c.events) << c.name;
        EXPECT_EQ(log.lines, c.warnings) << c.name;
    }
}

TEST(ParserSequences, PendingStateSurvivesAcrossCalls) {
    // The parser has no notion of writes: a sequence fed in pieces parses as in one piece.
    Recorder r;
    // The cut falls inside the number 38, so the digit 3 has to be kept and extended by the next
    // piece, not ended as a parameter of its own.
    r.feed("\x1b[3");
    r.feed("8:2:");
    r.feed("1m");
    EXPECT_EQ(r.take(), "csi(38:2:1m)");
}

TEST(ParserSequences, DispatchRecordsViewTheFinishedParameters) {
    Recorder r;
    r.feed("\x1b[?1;2");
    const auto actions = r.parser.next('h', r.osc);
    // The dispatch is expected in slot 1 although leaving csi_param yields no exit action: slots
    // have fixed roles and do not close up.
    ASSERT_TRUE(actions[1].has_value());
    const auto &csi = actions[1]->csi_dispatch;
    // The 1 was finished by its semicolon, the 2 only by the final byte, so a size of 2 shows that
    // the pending value was added before dispatch.
    ASSERT_EQ(csi.params.size(), 2u);
    EXPECT_EQ(csi.params[1], 2);
    EXPECT_FALSE(csi.params_sep.any());
    EXPECT_EQ(csi.final, 'h');
    EXPECT_EQ(r.parser.state, State::ground);
    // The pending parameter was moved into the list, not left to be appended again.
    EXPECT_FALSE(r.parser.param_has_digits);
    // The list is still filled after the dispatch, which the returned record relies on while its
    // caller reads it.
    EXPECT_EQ(r.parser.params_len, 2);
}

TEST(ParserCsiCommand, PrintedForm) {
    const std::uint8_t question[] = {'?'};
    const std::uint8_t two[] = {' ', '$'};
    const std::uint16_t one_param[] = {1049};
    const std::uint16_t two_params[] = {1, 2};
    struct Case {
        Parser::CsiCommand command;
        std::string text;
    };
    // The text is "ESC [ ", the intermediates, then the parameters in braces and the final. With
    // no intermediates two spaces meet before the brace, and a space as first intermediate
    // likewise doubles the gap ahead of the '$'.
    const Case cases[] = {
        {{question, one_param, {}, 'h'}, "ESC [ ? { 1049 } h"},
        {{{}, {}, {}, 'h'}, "ESC [  {  } h"},
        {{two, two_params, {}, 'p'}, "ESC [  $ { 1, 2 } p"},
        {{{}, two_params, {}, 'x'}, "ESC [  { 1, 2 } x"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // Logs the command directly, with no parser involved, so the printed form is tested even
        // for commands that would cause no warning.
        quorvel::log::warn("t", c.command);
        // Must hold before lines[0] is read, since indexing an empty vector is undefined.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "t: " + c.text);
    }
}

} // namespace
