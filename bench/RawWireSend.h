#pragma once

// The wire's own cost of a send: the same messages as the whole path sends, in the same sizes, as
// masked WebSocket text frames (split where QWebSocket splits them) over TLS to a sink process on
// loopback that answers every message with a reply of the acknowledgement's size, one message at
// a time as the transfer goes. Nothing but the frame header, the mask pass, OpenSSL's record
// encryption and the socket's system calls: no JSON, no Base64, no event loop, no copies between.

#include "EngineRelaySend.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace parlor::bench
{

class RawWireSend
{
public:
    // Starts the sink with the TLS peer's certificate and key and connects to it over TLS, trusting
    // only `caPath`. `frameBytes` is the largest frame payload the WebSocket writer sends.
    RawWireSend(const QString& sinkProgram, const QString& certPath, const QString& keyPath,
        const QString& caPath, qsizetype replyBytes, qsizetype frameBytes)
        : m_frameBytes(frameBytes)
    {
        m_sink.setProgram(sinkProgram);
        m_sink.setArguments({ certPath, keyPath, QString::number(replyBytes) });
        m_sink.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_sink.start();
        if (!m_sink.waitForStarted(10'000))
            throw std::runtime_error("the wire sink did not start within 10 s");
        QByteArray line;
        while (!line.endsWith('\n')) {
            if (!m_sink.waitForReadyRead(10'000))
                throw std::runtime_error("the wire sink printed no port within 10 s");
            line += m_sink.readAll();
        }
        const int port = line.trimmed().split(' ').value(1).toInt();

        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A socket read or write that has not moved in 60 s ends the run instead of hanging it.
        timeval limit { 60, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the wire sink");
        m_context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_load_verify_locations(m_context, caPath.toLocal8Bit().constData(), nullptr) != 1)
            throw std::runtime_error("cannot load the peer's CA");
        m_ssl = SSL_new(m_context);
        SSL_set1_host(m_ssl, "127.0.0.1");
        SSL_set_fd(m_ssl, m_fd);
        if (SSL_connect(m_ssl) != 1)
            throw std::runtime_error("the TLS handshake with the wire sink failed");
    }

    ~RawWireSend()
    {
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_context)
            SSL_CTX_free(m_context);
        if (!m_sink.waitForFinished(10'000))
            m_sink.kill();
    }

    std::string cipher() const
    {
        return std::string(SSL_get_version(m_ssl)) + " " + SSL_get_cipher_name(m_ssl);
    }

    // Sends every recorded message and waits for the reply to each before the next.
    void run(const WireRecord& record)
    {
        for (const qsizetype bytes : record.messageBytes) {
            sendText(record.largest.constData(), bytes);
            readReply();
        }
    }

private:
    void sendText(const char* text, qsizetype size)
    {
        qsizetype offset = 0;
        do {
            const qsizetype payload = std::min(m_frameBytes, size - offset);
            const bool last = offset + payload == size;
            const bool first = offset == 0;
            unsigned char* w = frameRoom(payload);
            *w++ = byte((last ? 0x80 : 0) | (first ? 0x1 : 0x0));
            if (payload < 126) {
                *w++ = byte(0x80 | payload);
            } else if (payload < 65536) {
                *w++ = 0x80 | 126;
                *w++ = byte(payload >> 8);
                *w++ = byte(payload);
            } else {
                *w++ = 0x80 | 127;
                for (int shift = 56; shift >= 0; shift -= 8)
                    *w++ = byte(uint64_t(payload) >> shift);
            }
            const uint32_t key = uint32_t(m_random());
            std::memcpy(w, &key, 4);
            w += 4;
            mask(reinterpret_cast<const unsigned char*>(text) + offset, w, payload, key);
            w += payload;
            writeAll(m_frame.data(), size_t(w - m_frame.data()));
            offset += payload;
        } while (offset < size);
    }

    static unsigned char byte(uint64_t value) { return static_cast<unsigned char>(value); }

    unsigned char* frameRoom(qsizetype payload)
    {
        if (m_frame.size() < size_t(payload) + 14)
            m_frame.resize(size_t(payload) + 14);
        return m_frame.data();
    }

    // One pass, eight bytes at a time: the key repeats every four bytes.
    static void mask(const unsigned char* from, unsigned char* to, qsizetype size, uint32_t key)
    {
        const uint64_t wide = uint64_t(key) << 32 | key;
        qsizetype i = 0;
        for (; i + 8 <= size; i += 8) {
            uint64_t word;
            std::memcpy(&word, from + i, 8);
            word ^= wide;
            std::memcpy(to + i, &word, 8);
        }
        const auto* keyBytes = reinterpret_cast<const unsigned char*>(&key);
        for (; i < size; ++i)
            to[i] = from[i] ^ keyBytes[i % 4];
    }

    void writeAll(const unsigned char* bytes, size_t size)
    {
        size_t written = 0;
        if (SSL_write_ex(m_ssl, bytes, size, &written) != 1 || written != size)
            throw std::runtime_error("the write to the wire sink failed");
    }

    void readExactly(unsigned char* into, size_t count)
    {
        size_t done = 0;
        while (done < count) {
            size_t got = 0;
            if (SSL_read_ex(m_ssl, into + done, count - done, &got) != 1)
                throw std::runtime_error("the read from the wire sink failed or timed out");
            done += got;
        }
    }

    void readReply()
    {
        unsigned char head[2];
        readExactly(head, 2);
        uint64_t payload = head[1] & 0x7F;
        if (payload >= 126) {
            unsigned char extended[8];
            const size_t bytes = payload == 126 ? 2 : 8;
            readExactly(extended, bytes);
            payload = 0;
            for (size_t i = 0; i < bytes; ++i)
                payload = payload << 8 | extended[i];
        }
        if (m_reply.size() < payload)
            m_reply.resize(payload);
        readExactly(m_reply.data(), payload);
    }

    qsizetype m_frameBytes;
    QProcess m_sink;
    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    std::mt19937 m_random { 11 };
    std::vector<unsigned char> m_frame;
    std::vector<unsigned char> m_reply;
};

} // namespace parlor::bench
