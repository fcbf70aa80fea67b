#pragma once

// The value parsers the OSC parser runs at the end of a recognised OSC. Each reads the
// captured payload (the bytes after the number and its ';'), fills the command and returns
// true, or returns false when the OSC is rejected. Strings in the command view the payload.

#include <cstdint>
#include <string_view>

#include "lib/allocator.h"
#include "terminal/osc/command.h"

namespace quorvel::osc::parsers {

struct Input {
    std::string_view payload; // zero-terminated for the parsers that need it
    bool captured = false;    // the ';' after the number was seen
    bool bel_terminated = false;
};

// Text commands.
bool title(Command &out, const Input &in);        // OSC 0, 2
bool changeWindowIcon(Command &out, const Input &in); // OSC 1
bool reportPwd(Command &out, const Input &in);    // OSC 7
bool mouseShape(Command &out, const Input &in);   // OSC 22
bool hyperlink(Command &out, const Input &in);    // OSC 8
bool osc9(Command &out, const Input &in);         // OSC 9
bool clipboardOperation(Command &out, const Input &in); // OSC 52
bool semanticPrompt(Command &out, const Input &in); // OSC 133
bool rxvtExtension(Command &out, const Input &in); // OSC 777
bool iterm2(Command &out, const Input &in);       // OSC 1337

// Structured commands.
bool programStatus(Command &out, const Input &in);     // OSC 7501
bool kittyTextSizing(Command &out, const Input &in);   // OSC 66
bool hierarchicalContext(Command &out, const Input &in); // OSC 3008
bool kittyDesktopNotification(Command &out, const Input &in); // OSC 99
bool kittyClipboardProtocol(Command &out, const Input &in);   // OSC 5522
bool kittyDndProtocol(Command &out, const Input &in);  // OSC 72

// Colour commands; the lists come from the allocator.
void colorOperation(Command &out, const Input &in, lib::Allocator allocator, std::uint16_t number);
bool kittyColor(Command &out, const Input &in, lib::Allocator allocator); // OSC 21

} // namespace quorvel::osc::parsers
