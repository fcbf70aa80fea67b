#pragma once

// The general pasteboard as copy buttons use it: cleared, then one plain string.

#include <QString>

namespace vesk::Pasteboard {

// Whether the clipboard took the text (it reads it back: a clipboard without an owner, or one
// another program holds, may refuse it).
bool writePlainString(const QString &text);

} // namespace vesk::Pasteboard
