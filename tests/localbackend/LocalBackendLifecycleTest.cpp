#include "localbackend/LocalBackend.h"
#include "localbackend/TestClient.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

using namespace velk::localbackend;
using namespace std::chrono_literals;
using tovlin::test::makeClient;
using tovlin::test::startBackend;

namespace {

/** A generous bound on how long stopping may take: a guard against waiting for a connection's
    time-out (5 s idle, 10 s read), not a measurement. */
constexpr auto kStopBound = 3s;

/** A listening socket of the test's own on a free port of 127.0.0.1, closed when it goes. */
struct ListeningSocket {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;

    ListeningSocket()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    ~ListeningSocket() { ::close(fd); }
};

/** Whether the peer closed the connection within the time: reading reaches the end or an error
    (after whatever the peer sent before closing, such as a TLS alert). */
bool isClosedByPeer(int fd, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        if (!tovlin::test::waitUntilReadable(fd, deadline))
            return false;
        char buffer[512];
        if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0)
            return true;
    }
}

/** A TLS client session over a socket of the test, verifying the backend's certificate. */
class TlsSession {
public:
    TlsSession(const LocalBackend& backend, int fd)
        : m_context(SSL_CTX_new(TLS_client_method()))
    {
        SSL_CTX_load_verify_locations(m_context, backend.caFile().c_str(), nullptr);
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, fd);
        SSL_set_tlsext_host_name(m_ssl, "localhost");
        SSL_set1_host(m_ssl, "localhost");
    }
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;
    ~TlsSession()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
    }

    bool handshake() { return SSL_connect(m_ssl) == 1; }
    bool send(std::string_view text)
    {
        return SSL_write(m_ssl, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
    }

private:
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
};

} // namespace

TEST(LocalBackendLifecycle, APortInUseIsRefused)
{
    const auto first = startBackend();
    ASSERT_NE(first, nullptr);
    const ListeningSocket other;
    ASSERT_NE(other.port, 0);

    const std::pair<const char*, std::uint16_t> holders[] = {
        {"another local backend", first->port()},
        {"another program", other.port},
    };
    for (const auto& [holder, port] : holders) {
        SCOPED_TRACE(holder);
        LocalBackendOptions options;
        options.port = port;
        const auto second = LocalBackend::start(options);
        ASSERT_FALSE(second.has_value()) << "a second server was started on port " << port;
        EXPECT_EQ(second.error().error, LocalBackendError::kBind);
        EXPECT_EQ(second.error().detail, "cannot bind 127.0.0.1:" + std::to_string(port) + ": address in use");
    }

    // The first backend still gets every connection.
    const auto client = makeClient(*first);
    for (int i = 0; i < 8; ++i) {
        const auto answer = client->Get("/client/api/v3/partners");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    EXPECT_EQ(first->requests().size(), 8u);
}

TEST(LocalBackendLifecycle, StoppingClosesEveryConnectionAtOnce)
{
    enum class State { kPlainTcp, kTlsHandshakeDone, kRequestHalfSent };
    const std::pair<const char*, State> cases[] = {
        {"plain TCP, nothing sent", State::kPlainTcp},
        {"TLS handshake done, no request", State::kTlsHandshakeDone},
        {"request half sent", State::kRequestHalfSent},
    };
    for (const auto& [name, state] : cases) {
        SCOPED_TRACE(name);
        const auto backend = startBackend();
        ASSERT_NE(backend, nullptr);
        const tovlin::test::RawConnection connection(backend->port());
        ASSERT_GE(connection.fd, 0);
        TlsSession session(*backend, connection.fd);
        if (state != State::kPlainTcp) {
            ASSERT_TRUE(session.handshake());
        }
        if (state == State::kRequestHalfSent) {
            ASSERT_TRUE(session.send("GET /client/api/v3/partners HTTP/1.1\r\nHost: localhost\r\n"));
        }
        // Connections are taken in order: once a later one is answered, the server works on this one.
        const auto answer = makeClient(*backend)->Get("/client/api/v3/partners");
        ASSERT_TRUE(answer);

        auto stopped = std::async(std::launch::async, [&backend] { backend->stop(); });
        EXPECT_EQ(stopped.wait_for(kStopBound), std::future_status::ready) << "stopping waited for the connection";
        stopped.wait();
        EXPECT_TRUE(isClosedByPeer(connection.fd, 1s));
    }
}
