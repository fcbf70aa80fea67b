/*
 * Turns the handler's OSC callbacks into plain records that a test can compare. The constructor
 * installs callbacks that capture nothing, and these find the fixture through the static pointer
 * behind current(), so only one OscVt may be alive at a time. Notifications, prompts, directory
 * changes and unknown sequences are recorded from the start. Program status and clipboard
 * callbacks stay out until a test switches them on, which lets it also check a host that lacks
 * them.
 */
#pragma once

// A terminal handle whose handler effects for OSC operations are the test's own: every call is
// recorded, and the clipboard host can be told how to answer.

#include <functional>
#include <string>
#include <vector>

#include "terminal/stream_terminal/handler.h"
#include "vt_fixture.h"

namespace vesk::test {

namespace st = quorvel::stream_terminal;

struct OscVt : Vt {
    std::vector<std::string> notifications;
    std::vector<std::string> prompts;
    std::vector<std::string> statuses;
    std::vector<std::string> unknowns;
    int pwds = 0;
    // The clipboard host: what it does with each request.
    std::function<void(const st::ClipboardReadRequest &)> on_read;
    // Runs after the request has been added to writes; when it is empty the request is recorded
    // and left unanswered.
    std::function<void(const st::ClipboardWriteRequest &)> on_write;
    std::vector<std::string> writes; // "location mime=data,mime=data"

    OscVt(std::uint16_t cols, std::uint16_t rows) : Vt(cols, rows) {
        // Must be set before any bytes are written, since the callbacks dereference it unchecked.
        current() = this;
        st::Effects &e = h().effects;
        e.desktop_notification = [](st::Handler &, std::string_view title, std::string_view body) {
            current()->notifications.push_back(std::string(title) + "|" + std::string(body));
        };
        e.semantic_prompt = [](st::Handler &, const st::SemanticPromptReport &r) {
            // An absent exit code is written as "none", which keeps it apart from an exit code of
            // 0.
            std::string line = std::to_string(r.mark_kind) + " k=" + std::to_string(r.prompt_kind) + " exit=" +
                               (r.exit_code ? std::to_string(*r.exit_code) : "none") + " 1=" + std::string(r.first_text) +
                               " 2=" + std::string(r.second_text);
            current()->prompts.push_back(line);
        };
        e.pwd_changed = [](st::Handler &) { ++current()->pwds; };
        h().unknown_sequence = [](st::Handler &, const st::UnknownSequence &u) {
            current()->unknowns.push_back(std::string(u.text.begin(), u.text.end()) + (u.truncated ? " truncated" : "") +
                                          (u.bel_terminated ? " bel" : " st") + " kind=" + std::to_string(u.kind));
        };
    }
    // Clears the pointer instead of restoring an earlier one, so a second OscVt nested in the life
    // of the first would leave the first without its records.
    ~OscVt() { current() = nullptr; }

    st::Handler &h() { return handle->stream.handler; }
    void programStatus(bool on) {
        // The unary plus turns the lambda into a function pointer, which gives the conditional a
        // common type with nullptr.
        h().effects.program_status = on ? +[](st::Handler &, const st::ProgramStatusUpdate &u) {
            current()->statuses.push_back(std::to_string(u.state) + " " + std::string(u.report_text));
        } : nullptr;
    }
    // Each direction is switched separately; passing false puts a null callback in place, as on a
    // host without that ability.
    void clipboard(bool read, bool write) {
        h().effects.clipboard_read = read ? +[](st::Handler &, const st::ClipboardReadRequest &r) {
            if (current()->on_read) current()->on_read(r);
        } : nullptr;
        h().effects.clipboard_write = write ? +[](st::Handler &, const st::ClipboardWriteRequest &r) {
            std::string line = std::to_string(static_cast<int>(r.location));
            for (const st::ClipboardEntry &e : r.entries)
                line += " " + std::string(e.mime) + "=" + std::string(e.data.begin(), e.data.end());
            current()->writes.push_back(line);
            if (current()->on_write) current()->on_write(r);
        } : nullptr;
    }

    static OscVt *&current() {
        // Being a function-local static, it needs no definition outside this header.
        static OscVt *instance = nullptr;
        return instance;
    }
};

} // namespace vesk::test
