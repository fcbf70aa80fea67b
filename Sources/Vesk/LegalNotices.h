#pragma once

// The texts of the Legal window: the application's copyright notice and the licences of the
// terminal engine and of the update checker's signature library, read from the bundle.

#include <QString>

namespace vesk {

class Bundle;

struct LegalNotices {
    QString copyright;
    QString terminalLicense;
    QString updateLicense;

    static constexpr const char *terminalLicenseResource = "Quorvel-LICENSE";
    static constexpr const char *updateLicenseResource = "Updater-LICENSE";

    static LegalNotices make(const QString &copyright, const Bundle &bundle);
    // A "txt" resource as UTF-8 text, or the fallback sentence when it is missing, unreadable
    // or not UTF-8.
    static QString loadResource(const Bundle &bundle, const char *name);

    bool operator==(const LegalNotices &) const = default;
};

} // namespace vesk
