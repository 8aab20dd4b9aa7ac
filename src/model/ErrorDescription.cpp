#include "model/ErrorDescription.h"

#include "connection/NetworkError.h"
#include "core/ParlorError.h"
#include "model/Localization.h"
#include "protocol/e2ee/CryptoError.h"
#include "protocol/e2ee/E2eeError.h"

namespace parlor
{

namespace
{

// A close reason is at most 123 bytes of the far side's choosing: shown on one line, without the
// characters that would break it.
QString shownCloseReason(const QString& reason)
{
    QString shown;
    for (const QChar c : reason)
        shown += c.isPrint() ? c : QChar(u' ');
    return shown.simplified();
}

} // namespace

QString userErrorText(const std::exception& error)
{
    // A network error's description is the platform's own wording (Qt's socket text, OpenSSL's
    // reason), in English whatever the language, and so is a crypto error's (OpenSSL's reason
    // code): the user reads the kind, the log the wording.
    if (const auto* network = dynamic_cast<const NetworkError*>(&error)) {
        // The server's own code and reason are the one part of its words the user is shown: they
        // are what its operators can look up.
        if (network->closeCode()) {
            const QString reason = shownCloseReason(network->closeReason());
            return reason.isEmpty()
                ? Localization::format(
                    Localization::text(QStringLiteral("network.closed_by_server")), { *network->closeCode() })
                : Localization::format(Localization::text(QStringLiteral("network.closed_by_server_reason")),
                    { *network->closeCode(), reason });
        }
        return Localization::text(network->localizationKey());
    }
    if (const auto* crypto = dynamic_cast<const crypto::CryptoError*>(&error))
        return Localization::text(crypto->localizationKey());
    // A session-encryption error's description is its case name, for the log.
    if (const auto* e2ee = dynamic_cast<const E2eeError*>(&error))
        return Localization::text(e2ee->localizationKey());
    if (const auto* parlor = dynamic_cast<const ParlorError*>(&error)) {
        if (!parlor->description().isEmpty())
            return parlor->description();
        return Localization::text(parlor->localizationKey());
    }
    return QString::fromUtf8(error.what());
}

QString diagnosticErrorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("<not a std::exception>");
    }
}

QString userErrorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userErrorText(e);
    } catch (...) {
        return Localization::text(QStringLiteral("error.unknown"));
    }
}

} // namespace parlor
