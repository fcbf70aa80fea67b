/*
 * Builds the JSON description of one pane by joining the names and numbers held in the struct with
 * state read from its session during the call. The context and the activity are encoded first, so
 * a failure there throws before the result object is begun.
 */
#include "ContextPane.h"

#include "TerminalSession.h"

namespace vesk {

namespace {

template <typename T>
nlohmann::json orNull(const std::optional<T> &value) {
    // Both branches are spelled as json because the conditional operator needs a common type for
    // the value and null.
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

} // namespace

nlohmann::json ContextPane::snapshot() const {
    // Dereferenced unconditionally, so `session` must be set before this is called.
    const TerminalSession &pane = *session;
    // Written out and read back, so text the encoder refuses fails the snapshot here rather
    // than the reply later.
    nlohmann::json context = nlohmann::json::parse(pane.context().toJSON().dump());
    nlohmann::json activity = nlohmann::json::parse(pane.engine().activity().toJSON().dump());

    nlohmann::json snapshot = nlohmann::json::object();
    snapshot["pane_id"] = pane.id().string();
    snapshot["tab_id"] = tabID.string();
    snapshot["tab_name"] = tabName;
    snapshot["tab_number"] = tabNumber;
    snapshot["pane_name"] = paneName;
    snapshot["pane_number"] = paneNumber;
    snapshot["context"] = std::move(context);
    snapshot["activity"] = std::move(activity);
    snapshot["session_state"] = pane.isRunning() ? "running" : "exited";
    snapshot["shell_pid"] = orNull(pane.processID());
    snapshot["shell"] = orNull(pane.executable());
    snapshot["launch_directory"] = orNull(pane.launchDirectory());
    snapshot["shell_exit_code"] = orNull(pane.exitStatus());
    snapshot["accepts_command"] = pane.acceptsContextCommand();
    return snapshot;
}

} // namespace vesk
