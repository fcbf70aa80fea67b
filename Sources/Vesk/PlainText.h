#pragma once

// Outside text (pane names, an AI client's task) shown in widgets: counted and cut in
// user-perceived characters (grapheme clusters), and made safe for menu item titles.

#include <QString>

#include <optional>

namespace vesk {

// The first `count` grapheme clusters: an emoji or a letter with its marks is never split.
QString firstCharacters(const QString &text, int count);
qsizetype characterCount(const QString &text);

// A menu item title that shows the text as it is: "&" is doubled (no mnemonic) and tabs become
// spaces (a tab would start a shortcut label).
QString menuItemTitle(const QString &text);

// The pane name that an edited name field gives: line breaks become single spaces, the ends are
// trimmed; an empty result, or "Pane" followed by a number in any case and spacing, gives none
// (the automatic name); otherwise its first 128 characters.
std::optional<QString> customPaneName(const QString &edited);
inline constexpr int maximumPaneNameCharacters = 128;

} // namespace vesk
