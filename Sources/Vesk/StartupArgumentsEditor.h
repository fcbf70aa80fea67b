#pragma once

// The exact startup arguments of a profile, one per line, in a plain-text editor. Typing writes
// the whole text to the binding on every change; the text is replaced (and the undo history
// cleared) only when another profile is shown or the arguments changed elsewhere, so typing
// never resets the cursor and undo never reaches another profile's text.

#include <QPlainTextEdit>

#include <functional>
#include <string>

#include "Platform/UUID.h"

namespace vesk {

class StartupArgumentsEditor final : public QPlainTextEdit {
    Q_OBJECT

public:
    struct Binding {
        std::function<std::string()> get;
        std::function<void(const std::string &)> set;
    };

    static constexpr int height = 65;

    explicit StartupArgumentsEditor(QWidget *parent = nullptr);

    // Shows the arguments of `profileID` through `text`.
    void update(const UUID &profileID, Binding text);
    const UUID &profileID() const { return profileID_; }

protected:
    bool event(QEvent *event) override;

private:
    void textDidChange();

    UUID profileID_;
    Binding text_;
    bool hasProfile_ = false;
};

} // namespace vesk
