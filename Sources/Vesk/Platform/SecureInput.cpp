/*
 * Takes and releases an X keyboard grab for the application's active window and reports the
 * outcome as a status number.
 */
#include "Vesk/Platform/SecureInput.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>

#include "Vesk/Platform/X11Connection.h"

namespace vesk::SecureInput {

std::int32_t enable() {
    xcb_connection_t *connection = xcbConnection();
    QWidget *window = QApplication::activeWindow();
    if (connection == nullptr || window == nullptr) return -1;
    const auto target = static_cast<xcb_window_t>(window->winId());
    const auto cookie = xcb_grab_keyboard(connection, /*owner_events=*/1, target, XCB_CURRENT_TIME,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t *error = nullptr;
    // Blocks until the server answers. A protocol error leaves the reply null, so the status stays
    // -1; reply and error are both ours to free.
    xcb_grab_keyboard_reply_t *reply = xcb_grab_keyboard_reply(connection, cookie, &error);
    std::int32_t status = -1;
    if (reply != nullptr) status = reply->status; // XCB_GRAB_STATUS_SUCCESS is 0
    std::free(reply);
    std::free(error);
    return status;
}

std::int32_t disable() {
    xcb_connection_t *connection = xcbConnection();
    if (connection == nullptr) return -1;
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    // The ungrab has no reply to wait for, so unflushed it could stay in the output buffer while
    // the keyboard remains grabbed.
    xcb_flush(connection);
    return 0;
}

} // namespace vesk::SecureInput
