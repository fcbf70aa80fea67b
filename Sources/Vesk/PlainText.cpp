/*
 * Cleans and shortens text for display, counting characters as graphemes, so that a letter with
 * its combining accents is one and is never split.
 */
#include "Vesk/PlainText.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include "Platform/TextTrimming.h"

namespace vesk {

// Cuts at the boundary after the last wanted grapheme: "e" plus a combining accent plus "x" with
// count 1 keeps two code units. Shorter text comes back whole.
QString firstCharacters(const QString &text, int count) {
    if (count <= 0) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        if (++seen == count) return text.left(at);
    }
    return text;
}

qsizetype characterCount(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString menuItemTitle(const QString &text) {
    QString title = text;
    // Menus read a single ampersand as a mnemonic and a tab as the start of the shortcut column.
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    title.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return title;
}

std::optional<QString> customPaneName(const QString &edited) {
    // The platform's newline characters: LF, VT, FF, CR, NEL, LINE and PARAGRAPH SEPARATOR.
    // CR LF is one break.
    static const QRegularExpression newlines(QStringLiteral("\\r\\n|[\\x{000A}-\\x{000D}\\x{0085}\\x{2028}\\x{2029}]"));
    static const QRegularExpression automatic(QStringLiteral("^Pane\\s*[0-9]+$"),
                                              QRegularExpression::CaseInsensitiveOption |
                                                  QRegularExpression::UseUnicodePropertiesOption);
    // Breaks become spaces before trimming, so "  Build\r\nlogs " ends as "Build logs". An empty
    // result or an automatic name such as "pane 12" gives none, while "Pane 12b" is kept.
    const QString joined = edited.split(newlines).join(QLatin1Char(' '));
    const std::string utf8 = joined.toStdString();
    const QString name = QString::fromStdString(std::string(trimmingWhitespaceAndNewlines(utf8)));
    if (name.isEmpty() || automatic.match(name).hasMatch()) return std::nullopt;
    return firstCharacters(name, maximumPaneNameCharacters);
}

} // namespace vesk
