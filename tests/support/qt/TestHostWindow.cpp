/*
 * Wires one session, one view and a layout together, then starts the shell last, once the error
 * handler and the view are in place. The destructor undoes this in reverse: the view goes first,
 * then its session is closed.
 */
#include "TestHostWindow.h"

#include <QVBoxLayout>

#include "Platform/Log.h"

namespace vesk::test {

TestHostWindow::TestHostWindow(std::optional<TerminalProfile> profile, std::shared_ptr<PreferencesStore> store) {
    store = PreferencesStore::orShared(std::move(store));
    const TerminalProfile chosen = profile ? *profile : store->value().defaultProfile();
    session_ = std::make_shared<TerminalSession>(TerminalSize(100, 30));
    session_->onError = [](const std::exception &error) { Log("TestHost").error(error.what()); };
    view_ = new TerminalView(session_, chosen, store, workspace_, {}, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    setWindowTitle("Vesk test host");
    resize(view_->size());
    session_->start(shellConfigurationFromEnvironment(chosen));
}

TestHostWindow::~TestHostWindow() {
    // Deleted by hand because QWidget's destructor would delete its children only after the
    // members here, workspace_ among them, are gone.
    delete view_;
    view_ = nullptr;
    session_->close();
}

} // namespace vesk::test
