/*
 * Writes the bytes for one key event to the sink, either as a kitty sequence or in the older xterm
 * style. Each encoder is a ladder of tests that returns as soon as one has settled the output, so
 * the order of the tests is part of the behaviour. Fixed sequences are looked up first and plain
 * text is a fallback. No state is kept between calls; the terminal's modes arrive with the
 * options.
 */
#include "input/key_encode.h"

#include "input/legacy_table.h"
#include "input/text.h"

namespace quorvel::input::key_encode {

namespace {

using key::Action;
using key::Key;
namespace m = key::mods;

constexpr std::uint8_t esc = 0x1B;

// For these finals kitty() writes 1 in place of the key's code, and neither alternate keys nor
// text can follow.
bool isLetterFinal(char f) {
    switch (f) {
    case 'A': case 'B': case 'C': case 'D': case 'F': case 'H': case 'P': case 'Q': case 'S': return true;
    default: return false;
    }
}

// The kitty modifier value: its bits are ordered differently from the event's.
std::uint32_t kittyMods(std::uint16_t mods) {
    std::uint32_t v = 0;
    if (mods & m::shift) v |= 1;
    if (mods & m::alt) v |= 2;
    if (mods & m::ctrl) v |= 4;
    if (mods & m::super) v |= 8;
    if (mods & m::caps_lock) v |= 64;
    if (mods & m::num_lock) v |= 128;
    return v;
}

std::uint32_t eventValue(Action a) {
    switch (a) {
    case Action::press: return 1;
    case Action::repeat: return 2;
    case Action::release: return 3;
    }
    // Action has a fixed underlying type and can hold other numbers; those count as a press.
    return 1;
}

} // namespace

// Only bits inside the mask select kitty, so a flag word with nothing but unknown bits still gets
// the legacy encoding.
void encode(const key::KeyEvent &event, const Options &options, Sink &out) {
    if ((options.kitty_flags & kitty_flags::mask) != 0)
        kitty(event, options, out);
    else
        legacy(event, options, out);
}

void kitty(const key::KeyEvent &e, const Options &options, Sink &out) {
    const std::uint8_t flags = options.kitty_flags;
    const bool report_events = flags & kitty_flags::report_events;
    const bool report_all = flags & kitty_flags::report_all;
    const auto text = e.text;
    const bool release = e.action == Action::release;

    if (release) {
        if (!report_events) return;
        // Without this return, a release of these keys with no modifiers would reach the switch
        // below and send the key's byte a second time.
        if (!report_all && (e.key == Key::enter || e.key == Key::tab || e.key == Key::backspace)) return;
    }
    const std::uint16_t binding = e.binding();

    std::uint32_t code = 0;
    char final = 'u';
    bool modifier_key = false;
    if (auto row = key::kittyFunctional(e.key)) {
        code = row->code;
        final = row->final;
        modifier_key = row->modifier;
    } else {
        code = e.unshifted_codepoint;
    }

    const TextInfo info = inspect(text);
    if (e.composing) {
        // A composition's keys belong to the input method; only modifier keys may report.
        if (!modifier_key) return;
    } else {
        if (!text.empty()) {
            if (e.key == Key::backspace && !TextInfo::oneControlByte(text)) return;
            if (e.key == Key::enter && !TextInfo::oneControlByte(text)) {
                out.put(text);
                return;
            }
        }
        if (!report_all && binding == 0) {
            switch (e.key) {
            case Key::backspace: out.put(std::uint8_t{0x7F}); return;
            case Key::tab: out.put(std::uint8_t{0x09}); return;
            case Key::enter: out.put(std::uint8_t{0x0D}); return;
            default: break;
            }
            // A release fails this test and goes on to a sequence, so letting go of 'a' with event
            // reporting on sends ESC [97;1:3u.
            if (!release && !text.empty() && info.valid && !info.has_control) {
                out.put(text);
                return;
            }
        }
        if (code == 0) {
            if (!release) out.put(text);
            return;
        }
    }
    // Placed after the composing branch so that it also binds modifier keys pressed during a
    // composition.
    if (modifier_key && !report_all) return;
    if (code == 0) return; // a composing key without a code

    const std::uint32_t ev = report_events ? eventValue(e.action) : 1;
    const std::uint32_t mods = kittyMods(e.mods);

    if (isLetterFinal(final)) {
        out.put(esc);
        out.put('[');
        // Here even a press carries its event type, as in ESC [1;1:1A, while the code form further
        // down leaves it out for a press.
        if (report_events) {
            out.put("1;");
            out.putDecimal(mods + 1);
            out.put(':');
            out.putDecimal(ev);
        } else if (mods != 0) {
            out.put("1;");
            out.putDecimal(mods + 1);
        }
        out.put(final);
        return;
    }

    // Alternate keys.
    bool report_shifted = false, report_base = false;
    std::uint32_t base = 0;
    if ((flags & kitty_flags::report_alternates) && !isControl(code) && info.valid) {
        const bool has_first = info.codepoints > 0;
        // Shift+A with code 97 and text "A" reports 97:65. If shift did not change the character,
        // there is nothing to add.
        report_shifted = (e.mods & m::shift) && has_first && info.first != code;
        if (auto k = key::codepoint(e.key)) {
            base = *k;
            // On a Cyrillic layout the C key may have code 1089 and base 99, which gives 1089::99.
            // The base is left out when the text already is that character.
            report_base = base != code && (text.empty() || (info.codepoints == 1 && info.first != base));
        }
    }

    out.put(esc);
    out.put('[');
    out.putDecimal(code);
    if (report_shifted) {
        out.put(':');
        out.putDecimal(info.first);
        if (report_base) {
            out.put(':');
            out.putDecimal(base);
        }
    } else if (report_base) {
        // The empty field stands for the absent shifted key; after a single colon the base would
        // be read as that key.
        out.put("::");
        out.putDecimal(base);
    }

    bool wrote_mods = false;
    if (report_events && e.action != Action::press) {
        out.put(';');
        out.putDecimal(mods + 1);
        out.put(':');
        out.putDecimal(ev);
        wrote_mods = true;
    } else if (mods != 0) {
        out.put(';');
        out.putDecimal(mods + 1);
        wrote_mods = true;
    }

    // Associated text: never with ctrl or super, whose text is not what was typed.
    if ((flags & kitty_flags::report_text) && !release && !(e.mods & (m::ctrl | m::super)) && info.valid) {
        bool first = true;
        forEachCodepoint(text, [&](std::uint32_t cp) {
            // Returning before the flag is touched means that text made only of control characters
            // adds no separator either.
            if (isControl(cp)) return;
            if (first) {
                // Text is the third field, so without modifiers the second must still be there,
                // empty: ESC [97;;97u.
                out.put(wrote_mods ? ";" : ";;");
                first = false;
            } else {
                out.put(':');
            }
            out.putDecimal(cp);
        });
    }
    out.put(final);
}

// Tries the sequence table, then modifyOtherKeys, then control characters and the CSI u form, and
// last the text itself. Lock bits play no part in the matching.
void legacy(const key::KeyEvent &e, const Options &o, Sink &out) {
    if (e.action == Action::release || e.composing) return;
    const auto text = e.text;
    const std::uint16_t held = e.held();

    const bool keypad_application = o.numeric_keypad_application && !o.numlock_keypad_override;
    // An entry marked on needs the mode set, one marked any takes both states, and the remaining
    // value needs it cleared.
    const auto holds = [](legacy_table::When w, bool state) {
        return w == legacy_table::When::any || (w == legacy_table::When::on) == state;
    };
    for (const legacy_table::Entry &entry : legacy_table::entries(e.key)) {
        if (!holds(entry.cursor, o.cursor_key_application) || !holds(entry.keypad, keypad_application) ||
            !holds(entry.modify_other_keys, o.modify_other_keys_2))
            continue;
        // Modifiers must match exactly, except that an entry without modifiers can accept every
        // combination through empty_matches_any. The first match wins, so such an entry has to
        // come after the more specific ones.
        if (entry.mods != held && !(entry.mods == 0 && (held == 0 || entry.empty_matches_any))) continue;
        const auto bytes = (entry.alt_sequence && o.backarrow_sends_backspace) ? entry.alt_sequence->view()
                                                                                : entry.sequence.view();
        if (text.empty()) {
            out.put(bytes);
            return;
        }
        if (e.key == Key::escape || e.key == Key::enter) {
            // A layout that turned the key into other text wins over the key's own sequence.
            if (!TextInfo::oneControlByte(text)) break;
            out.put(bytes);
            return;
        }
        if (e.key == Key::backspace) {
            // With other text nothing is sent, and the return still keeps that text from the
            // fallbacks below.
            if (TextInfo::oneControlByte(text)) out.put(bytes);
            return;
        }
        out.put(bytes);
        return;
    }

    const TextInfo info = inspect(text);
    const bool one_codepoint = info.valid && info.codepoints == 1;

    // modifyOtherKeys level 2.
    if (o.modify_other_keys_2 && one_codepoint) {
        const std::uint32_t c = info.first;
        const std::uint16_t mm = held & ~m::alt;
        // Shift alone on '!' (0x21) is already told by the character and stays plain, while 'A'
        // (0x41) and space are reported.
        const bool plain_shift = mm == m::shift && !((c >= 0x40 && c <= 0x7F) || c == 0x20);
        if (mm != 0 && !plain_shift) {
            out.put(esc);
            out.put("[27;");
            out.putDecimal(legacy_table::modifierParam(mm));
            out.put(';');
            out.putDecimal(c);
            out.put('~');
            return;
        }
    }

    if (held & m::ctrl) {
        std::optional<std::uint32_t> ch;
        if (text.size() == 1) {
            ch = text[0];
        } else if (auto k = key::codepoint(e.key); k && *k < 0x100 && (held & (m::shift | m::ctrl | m::super)) == m::ctrl) {
            // The text is not a single byte, as on a Cyrillic layout, so the US character stands
            // in: the C key still offers 'c' for Ctrl+C.
            ch = *k;
        }
        if (ch) {
            std::uint16_t m2 = held & (m::shift | m::ctrl | m::super);
            // Shift counts only for '@' to 'Z', and must be judged before the next step lowers the
            // letter. Ctrl+Shift+A keeps shift and so skips the control character; Ctrl+A under
            // caps lock has no shift held and becomes 'a'.
            if (!(*ch >= 0x40 && *ch <= 0x5A)) m2 &= ~m::shift;
            if (*ch >= 'A' && *ch <= 'Z' && e.unshifted_codepoint != 0 && e.unshifted_codepoint < 0x100)
                ch = e.unshifted_codepoint;
            if (m2 == m::ctrl) {
                if (auto control = legacy_table::controlChar(*ch)) {
                    if (e.binding() & m::alt) out.put(esc);
                    out.put(*control);
                    return;
                }
                // A view that sends no text for a control chord would get nothing for these
                // three (the CSI u form needs the text): they type Tab, Return and Escape.
                std::uint8_t classic = 0;
                if (text.empty()) classic = *ch == 'i' ? 0x09 : *ch == 'm' ? 0x0D : *ch == '[' ? 0x1B : 0;
                if (classic != 0) {
                    if (e.binding() & m::alt) out.put(esc);
                    out.put(classic);
                    return;
                }
            }
        }
        // CSI u form.
        if (one_codepoint) {
            const std::uint32_t c = info.first;
            const std::uint32_t c2 = ((held & m::shift) && c >= 'A' && c <= 'Z') ? c + 0x20 : c;
            // Starts from 1 plus 4 for ctrl. Shift is added only if the lowered character is the
            // unshifted one, so Ctrl+Shift+A gives ESC [97;6u, while '!' differs from '1' and
            // leaves shift out.
            std::uint32_t q = 5;
            if ((held & m::shift) && c2 == e.unshifted_codepoint) q += 1;
            if (held & m::alt) q += 2;
            out.put(esc);
            out.put('[');
            out.putDecimal(c2);
            out.put(';');
            out.putDecimal(q);
            out.put('u');
            return;
        }
        if (text.empty()) return;
    }

    // No sequence was found for this super chord, and its text must not be typed in its place.
    if (held & m::super) return;
    out.put(text);
}

} // namespace quorvel::input::key_encode
