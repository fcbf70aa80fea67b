// OSC 133: the shell's prompt, input and output marks on rows and on the cursor's pen.

#include "terminal/terminal.h"

namespace quorvel::terminal {

namespace {

using modes::Mode;
using osc::parsers::semantic_prompt::Command;
using osc::parsers::semantic_prompt::Kind;
using osc::parsers::semantic_prompt::optionValue;
using osc::parsers::semantic_prompt::PromptKind;

// A prompt starts at the beginning of a line: anything already on the cursor's line stays
// above it.
Result<void> freshLine(Terminal &t) {
    Screen::Cursor &c = t.screen().cursor;
    const std::uint16_t left = t.scrolling_region.left;
    const std::uint16_t line_start = c.x >= left ? left : 0;
    if (c.x == line_start) return {};
    c.pending_wrap = false;
    t.screen().cursorHorizontalAbsolute(t.modes.get(Mode::origin_relative) ? left : line_start);
    return t.index();
}

void promptMark(Terminal &t, std::string_view options) {
    Screen &s = t.screen();
    const auto kind = Command::readOption(options);
    s.prompt_state.prompts_seen = true;
    s.cursor.semantic_content = page::SemanticContent::prompt;
    s.cursor.semantic_clear_eol = false;
    const bool continuation = kind == PromptKind::continuation || kind == PromptKind::secondary;
    s.cursor.row->setSemanticPrompt(continuation ? page::SemanticPrompt::prompt_continuation
                                                 : page::SemanticPrompt::prompt);
}

// What the shell announces with its prompt: how it redraws the prompt on resize and how it
// wants clicks at the prompt.
void promptOptions(Terminal &t, std::string_view options) {
    if (const auto redraw = optionValue(options, "redraw")) {
        if (*redraw == "0") t.flags.prompt_redraw = Screen::PromptRedraw::none;
        else if (*redraw == "1") t.flags.prompt_redraw = Screen::PromptRedraw::full;
        else if (*redraw == "last") t.flags.prompt_redraw = Screen::PromptRedraw::last;
    }

    screen::PromptState &ps = t.screen().prompt_state;
    if (const auto events = optionValue(options, "click_events"); events && (*events == "1" || *events == "2")) {
        ps.click_mode = 1;
        ps.click_value = *events == "1" ? 0 : 1;
        return;
    }
    if (const auto cl = optionValue(options, "cl")) {
        std::uint32_t value;
        if (*cl == "line") value = 0;
        else if (*cl == "m") value = 1;
        else if (*cl == "v") value = 2;
        else if (*cl == "w") value = 3;
        else return;
        ps.click_mode = 2;
        ps.click_value = value;
    }
}

void setContent(Screen::Cursor &c, page::SemanticContent content, bool clear_eol) {
    c.semantic_content = content;
    c.semantic_clear_eol = clear_eol;
}

} // namespace

Result<void> Terminal::semanticPrompt(const Command &command) {
    Screen::Cursor &c = screen().cursor;
    switch (command.kind) {
    case Kind::L: return freshLine(*this);
    case Kind::A:
    case Kind::N:
        if (auto r = freshLine(*this); !r) return r;
        promptMark(*this, command.options);
        if (!command.options.empty()) promptOptions(*this, command.options);
        return {};
    case Kind::P: promptMark(*this, command.options); return {};
    case Kind::B: setContent(c, page::SemanticContent::input, false); return {};
    case Kind::I: setContent(c, page::SemanticContent::input, true); return {};
    case Kind::C:
        setContent(c, page::SemanticContent::output, false);
        // Output that starts on a row of its own does not belong to the prompt.
        if (c.row->semanticPrompt() != page::SemanticPrompt::none && c.x == 0)
            c.row->setSemanticPrompt(page::SemanticPrompt::none);
        return {};
    case Kind::D: setContent(c, page::SemanticContent::output, false); return {};
    }
    return {};
}

} // namespace quorvel::terminal
