#pragma once

// The error of the whole GPU path (and of shaping, which the native path shares): a case and
// the text naming what failed. Its description is what the user sees in the renderer's log
// line and in the window controller's renderer description.

#include <exception>
#include <string>

namespace vesk {

class TerminalRenderError : public std::exception {
public:
    enum class Kind { unavailable, budget, invalid };

    static TerminalRenderError unavailable(std::string text) { return {Kind::unavailable, std::move(text)}; }
    static TerminalRenderError budget(std::string text) { return {Kind::budget, std::move(text)}; }
    static TerminalRenderError invalid(std::string text) { return {Kind::invalid, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string &text() const { return text_; }
    // "OpenGL renderer unavailable: ", "OpenGL render budget exceeded: " or "OpenGL rendering
    // failed: ", followed by the text.
    const std::string &errorDescription() const { return description_; }
    const char *what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const TerminalRenderError &a, const TerminalRenderError &b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

private:
    TerminalRenderError(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
    std::string description_;
};

} // namespace vesk
