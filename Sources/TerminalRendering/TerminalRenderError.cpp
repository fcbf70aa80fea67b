/*
 * Builds the error's description once, at construction, by putting a fixed prefix for the kind
 * before the text.
 */
#include "TerminalRenderError.h"

namespace vesk {

namespace {

const char *prefix(TerminalRenderError::Kind kind) {
    switch (kind) {
    case TerminalRenderError::Kind::unavailable: return "OpenGL renderer unavailable: ";
    case TerminalRenderError::Kind::budget: return "OpenGL render budget exceeded: ";
    case TerminalRenderError::Kind::invalid: return "OpenGL rendering failed: ";
    }
    return "";
}

} // namespace

// The description reads the member text_, since the parameter is already moved from; this relies
// on text_ being declared before description_.
TerminalRenderError::TerminalRenderError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), description_(prefix(kind) + text_) {}

} // namespace vesk
