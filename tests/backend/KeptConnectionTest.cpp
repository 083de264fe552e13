// Requests on a connection kept alive since an earlier request, against a TLS server that ends its
// connections at chosen points: which failed requests go once more, on a new connection.

#include "backend/detail/HttpExchange.h"
#include "localbackend/Certificates.h"
#include "platform/BrokenPipe.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace velk::backend::detail;
using namespace std::chrono_literals;

namespace {

/** What the server does with the request whose turn it is. */
enum class Turn {
    kAnswer, ///< reads it whole and answers 200 "ok"; the connection stays open
    kAnswerThenEnd, ///< answers, then ends the connection with the TLS close, as an idle time-out does
    kResetAfterRequest, ///< reads it whole, then resets the connection: no byte of an answer
    kResetBeforeBody, ///< reads its head only, then resets the connection with the body unread
};

/** A TLS server on 127.0.0.1 that serves one connection at a time and takes the turns in the order
    the requests arrive (kAnswer once they are used up). Counts the requests (heads read) and the
    connections. Its thread holds SIGPIPE back like any server of the project. */
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Turn> turns) : m_turns(turns.begin(), turns.end())
    {
        const auto files = velk::localbackend::prepareCertificates(m_folder.path(), velk::localbackend::CertificateIssuer::kTestCa);
        if (!files)
            return;
        m_caFile = files->caFile;
        m_context = SSL_CTX_new(TLS_server_method());
        if (m_context == nullptr || SSL_CTX_use_certificate_chain_file(m_context, files->certificateFile.c_str()) != 1
            || SSL_CTX_use_PrivateKey_file(m_context, files->privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 8) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~ScriptedServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (const int open = m_open.load(); open >= 0)
            ::shutdown(open, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
        SSL_CTX_free(m_context);
    }

    [[nodiscard]] std::string origin() const { return "https://localhost:" + std::to_string(m_port); }
    [[nodiscard]] velk::backend::TlsTrust trust() const { return {m_caFile}; }
    [[nodiscard]] bool isListening() const { return m_port != 0; }
    [[nodiscard]] int requests() const { return m_requests.load(); }
    [[nodiscard]] int connections() const { return m_connections.load(); }

    /** Waits until the server has ended a connection after answering (a deadlock guard). */
    bool waitUntilAConnectionEnded()
    {
        std::unique_lock lock(m_mutex);
        return m_ended.wait_for(lock, 20s, [this] { return m_endedCount > 0; });
    }

private:
    void serve()
    {
        const velk::platform::BrokenPipeGuard guard;
        for (;;) {
            const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0)
                return;
            ++m_connections;
            m_open = socket;
            SSL* ssl = SSL_new(m_context);
            SSL_set_fd(ssl, socket);
            const bool closedByTurn = SSL_accept(ssl) == 1 && serveConnection(ssl, socket);
            m_open = -1;
            if (!closedByTurn) {
                SSL_free(ssl);
                ::close(socket);
            }
        }
    }

    /** Serves the connection's requests until the client ends it (false: the connection is still
        to be closed) or a turn closes it (true). */
    bool serveConnection(SSL* ssl, int socket)
    {
        std::string received;
        for (;;) {
            std::size_t headEnd;
            while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
                if (!readSome(ssl, received))
                    return false;
            }
            ++m_requests;
            const Turn turn = nextTurn();
            if (turn == Turn::kResetBeforeBody)
                return reset(ssl, socket);
            const std::size_t requestEnd = headEnd + 4 + contentLength(received.substr(0, headEnd));
            while (received.size() < requestEnd) {
                if (!readSome(ssl, received))
                    return false;
            }
            received.erase(0, requestEnd);
            if (turn == Turn::kResetAfterRequest)
                return reset(ssl, socket);
            constexpr std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
            if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0)
                return false;
            if (turn == Turn::kAnswerThenEnd) {
                SSL_shutdown(ssl);
                SSL_free(ssl);
                ::close(socket);
                {
                    const std::lock_guard lock(m_mutex);
                    ++m_endedCount;
                }
                m_ended.notify_all();
                return true;
            }
        }
    }

    static bool readSome(SSL* ssl, std::string& received)
    {
        char buffer[16384];
        const int count = SSL_read(ssl, buffer, sizeof buffer);
        if (count <= 0)
            return false;
        received.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    static std::size_t contentLength(const std::string& head)
    {
        constexpr std::string_view name = "\r\nContent-Length: ";
        const std::size_t at = head.find(name);
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + name.size()));
    }

    /** Closes with a reset: whatever the client still sends or reads fails. */
    static bool reset(SSL* ssl, int socket)
    {
        const linger abortive{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        SSL_free(ssl);
        ::close(socket);
        return true;
    }

    Turn nextTurn()
    {
        const std::lock_guard lock(m_mutex);
        if (m_turns.empty())
            return Turn::kAnswer;
        const Turn turn = m_turns.front();
        m_turns.pop_front();
        return turn;
    }

    tovlin::test::TemporaryDirectory m_folder;
    std::filesystem::path m_caFile;
    SSL_CTX* m_context = nullptr;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_open{-1};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_endedCount = 0; // guarded by m_mutex
    std::deque<Turn> m_turns; // guarded by m_mutex
    std::thread m_thread;
};

/** More than the client's and the server's socket buffers hold together: a server that does not
    read the body leaves its client still writing. */
const std::string kLargeBody(32 << 20, '7');

} // namespace

TEST(KeptConnection, AFailedRequestGoesOnceMoreOnlyWhenTheServerCannotHaveActedOnIt)
{
    // The client's writes to the reset connections must fail without ending the process.
    struct sigaction brokenPipe {};
    ::sigaction(SIGPIPE, nullptr, &brokenPipe);
    ASSERT_EQ(brokenPipe.sa_handler, SIG_DFL);

    struct Case {
        const char* name;
        bool isPost;
        /** An earlier request has left the connection open, with this turn. */
        std::optional<Turn> earlierTurn;
        Turn turn;
        const std::string& body;
        httplib::Error error; ///< Success: answered
        int requests;
        int connections;
    };
    const std::string none;
    const Case cases[] = {
        {"a GET whose answer could not be read goes again", false, Turn::kAnswer, Turn::kResetAfterRequest, none,
         httplib::Error::Success, 3, 2},
        {"a POST whose answer could not be read does not", true, Turn::kAnswer, Turn::kResetAfterRequest, none,
         httplib::Error::Read, 2, 1},
        {"a POST that could not be written whole goes again", true, Turn::kAnswer, Turn::kResetBeforeBody, kLargeBody,
         httplib::Error::Success, 3, 2},
        {"on a new connection a POST that could not be written does not", true, std::nullopt,
         Turn::kResetBeforeBody, kLargeBody, httplib::Error::Write, 1, 1},
        {"on a new connection a GET whose answer could not be read does not", false, std::nullopt,
         Turn::kResetAfterRequest, none, httplib::Error::Read, 1, 1},
        // Written in one piece, as requests commonly are on a real network before the server's
        // reset can come back: the connection the server ended while idle is not used at all.
        {"a POST after the server ended the idle connection goes on a new one", true, Turn::kAnswerThenEnd,
         Turn::kAnswer, none, httplib::Error::Success, 2, 2},
        {"a GET after the server ended the idle connection goes on a new one", false, Turn::kAnswerThenEnd,
         Turn::kAnswer, none, httplib::Error::Success, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Turn> turns;
        if (c.earlierTurn)
            turns.push_back(*c.earlierTurn);
        turns.push_back(c.turn);
        ScriptedServer server(turns);
        ASSERT_TRUE(server.isListening());
        auto connection = makeHttpClient(server.origin(), server.trust());
        ASSERT_TRUE(connection.has_value());
        connection->client().set_keep_alive(true);
        if (c.earlierTurn) {
            const auto earlier = sendGet(*connection, "/earlier", BodyLimit::kApiAnswer);
            ASSERT_TRUE(earlier.result) << errorName(earlier.result.error());
            if (*c.earlierTurn == Turn::kAnswerThenEnd) {
                ASSERT_TRUE(server.waitUntilAConnectionEnded());
            }
        }

        const auto timed = sendOnKeptConnection(
            *connection, c.isPost ? Repetition::kOnlyUnwritten : Repetition::kSafe, [&] {
                return c.isPost ? sendJsonPostRequest(*connection, "/request", c.body)
                                : sendGet(*connection, "/request", BodyLimit::kApiAnswer);
            });
        EXPECT_EQ(timed.result.error(), c.error) << errorName(timed.result.error());
        if (timed.result) {
            EXPECT_EQ(timed.result->body, "ok");
        }
        connection.reset();
        EXPECT_EQ(server.requests(), c.requests);
        EXPECT_EQ(server.connections(), c.connections);
    }
}
