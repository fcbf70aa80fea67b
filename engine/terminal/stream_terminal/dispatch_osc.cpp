// OSC dispatch: each parsed OSC command becomes its operation on the terminal or an effect for
// the host.

#include <string_view>

#include "lib/log.h"
#include "terminal/osc/encoding.h"
#include "terminal/stream.h"
#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

namespace {
using Tag = action::Tag;
using osc::Key;
} // namespace

// Flushes the repeat before looking at the key, even for commands that are then ignored. Titles,
// the working directory and hyperlinks are settled here, and keys without a case of their own pass
// to oscOperation.
void Handler::oscDispatch(const osc::Command &command) {
    flushRepeat();
    switch (command.key) {
    case Key::invalid: log::warn("stream", "invalid OSC, should never happen"); return;
    case Key::change_window_title:
        // Checked before dispatch, so a title with broken encoding never reaches the window_title
        // action.
        if (!osc::encoding::isValidUtf8(command.text)) {
            log::warn("stream", "change title request: invalid utf-8, ignoring request");
            return;
        }
        dispatch<Tag::window_title>(command.text);
        return;
    case Key::change_window_icon:
        stream::logUnsupportedOnce(0, "OSC 1 (change icon) received and ignored icon=", command.text);
        return;
    case Key::report_pwd: dispatch<Tag::report_pwd>(command.text); return;
    case Key::hyperlink_start:
        // A missing id is passed as an empty string, and has_id keeps it distinct from an id that
        // was sent empty.
        dispatch<Tag::start_hyperlink>(action::StartHyperlink{
            .uri = command.hyperlink.uri, .id = command.hyperlink.id.value_or(std::string_view{}),
            .has_id = command.hyperlink.id.has_value()});
        return;
    case Key::hyperlink_end: dispatch<Tag::end_hyperlink>(); return;
    default: oscOperation(command); return;
    }
}

} // namespace quorvel::stream_terminal
