#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QUrl>

namespace parlor
{

// Where the service lives and how the program reaches it: the one WebSocket endpoint (login and
// session sockets), the account API derived from it, and the TLS settings of all three.
namespace ServiceEndpoint
{

// The production endpoint. A test or demo service replaces it through PARLORVINE_SERVICE_URL.
inline constexpr const char* defaultServiceUrl = "wss://connect.parlorvine.app/parlorvine/ws";
inline constexpr const char* serviceUrlVariable = "PARLORVINE_SERVICE_URL";
// A PEM file whose certificates are trusted in addition to the system's (the test peer's CA).
inline constexpr const char* extraCaVariable = "PARLORVINE_EXTRA_CA";

// The endpoint in force: the environment's URL when it names one, else the default.
QUrl serviceUrl();

// The system's TLS configuration plus the certificates of PARLORVINE_EXTRA_CA. Nothing else is
// relaxed: peer verification, protocols and ciphers stay Qt's defaults. Main thread only.
QSslConfiguration tlsConfiguration();

// The login socket: the endpoint with exactly one query item, role=viewer-auth.
QUrl loginUrl(const QUrl& base);

// The session socket's address with its query items in the service's order.
struct SessionQuery {
    QString name;
    QString sessionCode;
    bool resume = false;
    bool active = false;
    QString recoveryGeneration; // used only for a resume
};
QUrl sessionUrl(const QUrl& base, const SessionQuery& query);

// "https://<host>[:port]<path without /ws>/auth/viewer/<endpoint>", no query. Invalid when
// the endpoint has no host.
QUrl accountUrl(const QUrl& base, const QString& endpoint);

} // namespace ServiceEndpoint

// The computer's name as the service shows it to others; "Mac" when the system gives none
// (the name the service has always received in that case).
QString machineDisplayName();

// 32 lower-case hexadecimal digits of a new random UUID, without hyphens.
QString newHexIdentifier();

} // namespace parlor
