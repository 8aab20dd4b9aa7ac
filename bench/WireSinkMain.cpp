// The far end of the bare wire baseline (RawWireSend.h): a TLS server on 127.0.0.1 that takes one
// client, reads the WebSocket frames it sends and answers every whole message with one server text
// frame of a given size, as the relay answers a file chunk with its acknowledgement. It runs in a
// process of its own, so none of its work counts as the sender's CPU.
//
//   transfer_wire_sink CERT.pem KEY.pem REPLY_BYTES
//
// Prints "port N" once it listens; ends when the client closes the connection.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

bool readExactly(SSL* ssl, unsigned char* into, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const int got = SSL_read(ssl, into + done, int(count - done));
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

bool skip(SSL* ssl, uint64_t count, std::vector<unsigned char>& buffer)
{
    while (count > 0) {
        const int want = int(std::min<uint64_t>(count, buffer.size()));
        const int got = SSL_read(ssl, buffer.data(), want);
        if (got <= 0)
            return false;
        count -= uint64_t(got);
    }
    return true;
}

std::vector<unsigned char> replyFrame(size_t payload)
{
    std::vector<unsigned char> frame { 0x81 };
    if (payload < 126) {
        frame.push_back((unsigned char)payload);
    } else if (payload < 65536) {
        frame.push_back(126);
        frame.push_back((unsigned char)(payload >> 8));
        frame.push_back((unsigned char)payload);
    } else {
        frame.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back((unsigned char)(uint64_t(payload) >> shift));
    }
    frame.resize(frame.size() + payload, 'A');
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CERT KEY REPLY_BYTES\n", argv[0]);
        return 2;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, argv[1]) != 1
        || SSL_CTX_use_PrivateKey_file(context, argv[2], SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("port %d\n", int(ntohs(address.sin_port)));
    std::fflush(stdout);
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) {
        std::perror("accept");
        return 1;
    }
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    const std::vector<unsigned char> reply = replyFrame(size_t(std::atoll(argv[3])));
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        unsigned char head[2];
        if (!readExactly(ssl, head, 2))
            break;
        uint64_t payload = head[1] & 0x7F;
        if (payload >= 126) {
            unsigned char extended[8];
            const size_t bytes = payload == 126 ? 2 : 8;
            if (!readExactly(ssl, extended, bytes))
                break;
            payload = 0;
            for (size_t i = 0; i < bytes; ++i)
                payload = payload << 8 | extended[i];
        }
        unsigned char mask[4];
        if ((head[1] & 0x80) && !readExactly(ssl, mask, 4))
            break;
        if (!skip(ssl, payload, buffer))
            break;
        if ((head[0] & 0x80) && SSL_write(ssl, reply.data(), int(reply.size())) <= 0)
            break;
    }
    SSL_free(ssl);
    ::close(client);
    ::close(listener);
    SSL_CTX_free(context);
    return 0;
}
