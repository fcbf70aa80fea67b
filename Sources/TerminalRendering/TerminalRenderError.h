#pragma once
// LOCAL STAND-IN until the view branch lands (not committed).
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
    const std::string &errorDescription() const { return description_; }
    const char *what() const noexcept override { return description_.c_str(); }
    friend bool operator==(const TerminalRenderError &a, const TerminalRenderError &b) { return a.kind_ == b.kind_ && a.text_ == b.text_; }
private:
    TerminalRenderError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
        description_ = (kind == Kind::unavailable ? "OpenGL renderer unavailable: " : kind == Kind::budget ? "OpenGL render budget exceeded: " : "OpenGL rendering failed: ") + text_;
    }
    Kind kind_; std::string text_; std::string description_;
};
}
