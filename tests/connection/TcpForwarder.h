#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>
#include <vector>

namespace parlor::test
{

// A TCP forwarder on 127.0.0.1 in front of the test peer, standing for the network between the
// viewer and the service: it forwards, swallows every byte both ways on the connections open now
// while they stay up (a link that went silent), accepts new connections and never answers them (a
// server that hangs), or refuses them (nothing listens). Runs on the thread that made it, from its
// event loop.
class TcpForwarder final : public QObject
{
public:
    // What becomes of new connections.
    enum class Mode {
        forward,
        hang, // accepted, read and never answered nor forwarded
    };

    explicit TcpForwarder(quint16 targetPort)
        : m_targetPort(targetPort)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { acceptPending(); });
        m_listening = m_server.listen(QHostAddress::LocalHost);
        m_port = m_server.serverPort();
    }

    bool isListening() const { return m_listening; }
    // `service` with the forwarder's port in place of the peer's.
    QUrl url(QUrl service) const
    {
        service.setPort(m_port);
        return service;
    }

    void setMode(Mode mode) { m_mode = mode; }
    // From now on every byte of the connections open now is dropped, both ways; they stay up.
    // Connections made later are as the mode says.
    void swallowOpenConnections()
    {
        for (auto& link : m_links)
            *link.swallowed = true;
    }
    // Aborts every connection, forwarded or hanging (both ends see a reset).
    void resetConnections()
    {
        for (auto& link : std::exchange(m_links, {})) {
            if (link.client)
                link.client->abort();
            if (link.upstream)
                link.upstream->abort();
        }
    }
    // Connections to the port are refused from now on (nothing listens), or taken again.
    void refuse() { m_server.close(); }
    bool listenAgain()
    {
        m_listening = m_server.listen(QHostAddress::LocalHost, m_port);
        return m_listening;
    }

    // Connections accepted in hang mode that are still open.
    int hangingConnections() const
    {
        int open = 0;
        for (const auto& link : m_links)
            open
                += (!link.upstream && link.client && link.client->state() == QAbstractSocket::ConnectedState);
        return open;
    }
    // Connections accepted in hang mode, open or not.
    int hungConnections() const { return m_hung; }

private:
    struct Link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream; // none for a hanging connection
        std::shared_ptr<bool> swallowed = std::make_shared<bool>(false);
    };

    void acceptPending()
    {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            client->setParent(this);
            if (m_mode == Mode::hang) {
                ++m_hung;
                connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
                m_links.push_back({ client, nullptr });
                continue;
            }
            auto* upstream = new QTcpSocket(this);
            // Written before the connection is up, the client's first bytes wait in the socket.
            upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
            Link link { client, upstream };
            pipe(client, upstream, link.swallowed);
            pipe(upstream, client, link.swallowed);
            m_links.push_back(std::move(link));
        }
    }

    static void pipe(QTcpSocket* from, QTcpSocket* to, std::shared_ptr<bool> swallowed)
    {
        QPointer<QTcpSocket> target(to);
        connect(from, &QTcpSocket::readyRead, from, [from, target, swallowed] {
            const QByteArray bytes = from->readAll();
            if (!*swallowed && target)
                target->write(bytes);
        });
        connect(from, &QTcpSocket::disconnected, from, [target] {
            if (target)
                target->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    quint16 m_targetPort;
    quint16 m_port = 0;
    bool m_listening = false;
    Mode m_mode = Mode::forward;
    std::vector<Link> m_links;
    int m_hung = 0;
};

} // namespace parlor::test
