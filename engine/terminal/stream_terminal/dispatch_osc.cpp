// OSC dispatch. Until the OSC command parsers exist, the stream's payload collector hands over
// the number and the raw payload; the commands most programs send (titles, the working
// directory, hyperlinks) are turned into their actions here, the others are dropped.

#include <string_view>

#include "lib/log.h"
#include "simd/utf8_dfa.h"
#include "terminal/stream.h"
#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

namespace {

using Tag = action::Tag;

bool validUtf8(std::string_view text) {
    std::uint8_t state = simd::utf8_dfa::accept;
    std::uint32_t codepoint = 0;
    for (const char c : text)
        if (simd::utf8_dfa::step(state, codepoint, static_cast<std::uint8_t>(c)) == simd::utf8_dfa::reject)
            return false;
    return state == simd::utf8_dfa::accept;
}

} // namespace

void Handler::oscDispatch(const osc::Command &command) {
    const std::string_view payload(reinterpret_cast<const char *>(command.payload.data()), command.payload.size());
    const std::string_view number = command.number;
    if (number == "0" || number == "2") {
        if (!command.has_payload) return;
        if (!validUtf8(payload)) {
            log::warn("stream", "change title request: invalid utf-8, ignoring request");
            return;
        }
        dispatch<Tag::window_title>(payload);
        return;
    }
    if (number == "1") {
        stream::logUnsupportedOnce(0, "OSC 1 (change icon) received and ignored icon=", payload);
        return;
    }
    if (number == "7") {
        if (command.has_payload) dispatch<Tag::report_pwd>(payload);
        return;
    }
    if (number == "8") {
        // OSC 8 ; params ; uri, where params is a ':'-separated list of key=value, id among them.
        const std::size_t split = payload.find(';');
        if (!command.has_payload || split == std::string_view::npos) return;
        const std::string_view params = payload.substr(0, split);
        const std::string_view uri = payload.substr(split + 1);
        if (uri.empty()) {
            dispatch<Tag::end_hyperlink>();
            return;
        }
        action::StartHyperlink link{.uri = uri, .id = {}, .has_id = false};
        for (std::size_t at = 0; at <= params.size();) {
            const std::size_t end = std::min(params.find(':', at), params.size());
            const std::string_view item = params.substr(at, end - at);
            if (item.starts_with("id=") && item.size() > 3) {
                link.id = item.substr(3);
                link.has_id = true;
            }
            at = end + 1;
        }
        dispatch<Tag::start_hyperlink>(link);
        return;
    }
}

} // namespace quorvel::stream_terminal
