#pragma once

// A real shell for widget tests: bash without profile or rc files, with a fixed prompt, in a
// TerminalSession. Output reaches the main thread through the main queue, so waiting pumps it
// together with Qt's events.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "TerminalCore/ShellConfiguration.h"
#include "TerminalCore/TerminalSession.h"

namespace vesk::testing {

// The screen text drops trailing spaces, so waiting for the prompt looks for "vesk$".
inline constexpr const char *shellPrompt = "vesk$";

// What startShell starts, for sessions made elsewhere (a workspace's splits, a delegate's windows).
ShellConfiguration shellConfiguration();

// Started, 100 × 30 unless told otherwise.
std::shared_ptr<TerminalSession> startShell(TerminalSize size = TerminalSize(100, 30));

// Runs the main queue and Qt's events until `done` holds or the timeout passes; returns `done()`.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
void pumpFor(std::chrono::milliseconds duration);

// The visible screen as text.
std::string screenText(TerminalSession &session);
// Waits until the screen shows `needle`.
bool waitForScreen(TerminalSession &session, const std::string &needle,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Types the text into the shell as committed text (Return as "\r").
void type(TerminalSession &session, const std::string &text);

// Closes the session and waits for its child to be gone.
void closeShell(const std::shared_ptr<TerminalSession> &session);

} // namespace vesk::testing
