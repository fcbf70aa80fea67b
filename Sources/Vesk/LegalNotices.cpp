/*
 * Gathers the legal texts, with one fallback sentence for a resource that cannot be found, opened,
 * read or decoded.
 */
#include "Vesk/LegalNotices.h"

#include <QFile>
#include <QStringDecoder>

#include "Platform/Bundle.h"

namespace vesk {

LegalNotices LegalNotices::make(const QString &copyright, const Bundle &bundle) {
    return {copyright, loadResource(bundle, terminalLicenseResource), loadResource(bundle, updateLicenseResource)};
}

QString LegalNotices::loadResource(const Bundle &bundle, const char *name) {
    const QString fallback = QStringLiteral("This third-party notice could not be loaded.");
    const auto path = bundle.pathForResource(std::string(name) + ".txt");
    if (!path) return fallback;
    QFile file(QString::fromStdString(path->string()));
    if (!file.open(QIODevice::ReadOnly)) return fallback;
    const QByteArray bytes = file.readAll();
    // readAll gives back what it got even after a read error, so this check keeps a cut-off
    // licence from being shown as whole.
    if (file.error() != QFileDevice::NoError) return fallback;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return fallback;
    return text;
}

} // namespace vesk
