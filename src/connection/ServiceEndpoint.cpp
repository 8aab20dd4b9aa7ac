/*
 * Turns the environment and a base URL into the addresses and TLS settings used to reach the
 * service. serviceUrl picks the base; loginUrl, sessionUrl and accountUrl derive their addresses
 * from whatever base they are handed, without reading the environment again. The only state kept
 * between calls is the TLS configuration in tlsConfiguration, cached together with the path it was
 * built for.
 */
#include "connection/ServiceEndpoint.h"

#include "diagnostics/ViewerDiagnosticLog.h"

#include <QSslCertificate>
#include <QSysInfo>
#include <QUrlQuery>

#include <QUuid>
#include <optional>
#include <utility>

namespace parlor
{

QUrl ServiceEndpoint::serviceUrl()
{
    const QString fromEnvironment = qEnvironmentVariable(serviceUrlVariable);
    if (!fromEnvironment.isEmpty()) {
        const QUrl url(fromEnvironment, QUrl::StrictMode);
        // A string can parse without naming a host: "localhost:8080" reads as the scheme
        // "localhost" followed by a path, so validity alone would let it through.
        if (url.isValid() && !url.host().isEmpty())
            return url;
        diagLog(QStringLiteral("SESSION"), QStringLiteral("service_url_ignored reason=invalid"));
    }
    return QUrl(QString::fromLatin1(defaultServiceUrl));
}

QSslConfiguration ServiceEndpoint::tlsConfiguration()
{
    // Built again only when the variable names another file (tests start one peer after
    // another, each with a CA of its own).
    static QString cachedPath;
    // Being optional, it tells "nothing built yet" from "built without an extra file": on a first
    // call with the variable unset, both paths are empty and therefore equal.
    static std::optional<QSslConfiguration> cached;
    const QString path = qEnvironmentVariable(extraCaVariable);
    if (cached && path == cachedPath)
        return *cached;
    QSslConfiguration result = QSslConfiguration::defaultConfiguration();
    if (!path.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
        if (certificates.isEmpty())
            diagLog(QStringLiteral("SESSION"), QStringLiteral("extra_ca_unreadable path=") + path);
        else
            result.addCaCertificates(certificates);
    }
    // An unreadable file is remembered too, so its warning is not logged again until the variable
    // changes.
    cachedPath = path;
    cached = result;
    return result;
}

QUrl ServiceEndpoint::loginUrl(const QUrl& base)
{
    QUrl url = base;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("role"), QStringLiteral("viewer-auth"));
    url.setQuery(query);
    return url;
}

QUrl ServiceEndpoint::sessionUrl(const QUrl& base, const SessionQuery& session)
{
    QList<std::pair<QString, QString>> items { { QStringLiteral("role"), QStringLiteral("viewer") },
        { QStringLiteral("name"), session.name } };
    // A code of any other length is left out, and the address then carries only role and name.
    if (session.sessionCode.size() == 6 && session.resume) {
        items.append({ QStringLiteral("code"), session.sessionCode });
        items.append({ QStringLiteral("resume"), QStringLiteral("true") });
        items.append(
            { QStringLiteral("active"), session.active ? QStringLiteral("true") : QStringLiteral("false") });
        items.append({ QStringLiteral("recoveryGeneration"), session.recoveryGeneration });
    } else if (session.sessionCode.size() == 6) {
        items.append({ QStringLiteral("code"), session.sessionCode });
        items.append({ QStringLiteral("join"), QStringLiteral("true") });
    }
    // Host names may hold '&', '+', '=' or non-ASCII letters: everything outside the unreserved
    // set is percent-encoded, so that no server reads a '+' as a blank or splits a name.
    QByteArray encoded;
    for (const auto& [key, value] : items) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    QUrl url = base;
    // The name "A&B+C" is by now "name=A%26B%2BC".
    url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    return url;
}

QUrl ServiceEndpoint::accountUrl(const QUrl& base, const QString& endpoint)
{
    if (base.host().isEmpty())
        return {};
    // Started from an empty URL so that a query, fragment or user name in the base is not carried
    // over. A base without a port gives -1, which leaves the port unset here too.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(base.host());
    url.setPort(base.port());
    QString path = base.path();
    // "/parlorvine/ws" becomes "/parlorvine"; a path with another ending is kept whole.
    if (path.endsWith(QLatin1String("/ws")))
        path.chop(3);
    url.setPath(path + QStringLiteral("/auth/viewer/") + endpoint);
    return url.isValid() ? url : QUrl();
}

QString machineDisplayName()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("Mac") : name;
}

QString newHexIdentifier()
{
    return QUuid::createUuid().toString(QUuid::Id128).toLower();
}

} // namespace parlor
