#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace velk::localbackend::detail {

/** Numbers the server's TLS connections and closes the open ones when the server stops.

    A connection enters the registry at the first step of its TLS handshake, before the client
    has sent anything, so stopping also ends connections that never completed a handshake or a
    request. The number lives with the connection's SSL object, so every request on one
    connection reads the same number; when the library frees the SSL object (before it closes
    the socket) the connection leaves the registry, so `closeAll` never touches a socket that
    was closed and reused.

    Thread: every method may be called from any thread. Held by shared ownership; the TLS
    context and the SSL objects refer to it weakly. */
class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
public:
    /** Makes the registry follow every connection made with the server's TLS context from now on.
        Call once, before the server accepts connections. False when OpenSSL refuses. */
    bool follow(SSL_CTX* context);

    /** The number of the connection the SSL object belongs to, from 1 in the order the
        handshakes began; 0 without an SSL object. */
    std::uint64_t numberOf(const SSL* ssl);

    /** Shuts down the socket of every open connection, whatever its state, and of every
        connection that begins later, so that the server's threads end at once instead of after
        their read or idle time-outs. */
    void closeAll();

    /** Waits until the connection of that number is closed; false when it is still open after
        the time-out. */
    bool waitUntilClosed(std::uint64_t number, std::chrono::milliseconds timeout);

private:
    struct Tag;
    static int contextIndex();
    static int connectionIndex();
    static void onHandshakeStep(const SSL* ssl, int where, int result);
    static void freeTag(void* parent, void* pointer, CRYPTO_EX_DATA* data, int index, long argl, void* argp);
    static void freeFollower(void* parent, void* pointer, CRYPTO_EX_DATA* data, int index, long argl, void* argp);
    /** The tag of the SSL object, made and registered on first sight. */
    const Tag* tagOf(const SSL* ssl);
    void forget(std::uint64_t number);

    std::mutex m_mutex;
    std::condition_variable m_closed; // notified when a connection leaves
    std::unordered_map<std::uint64_t, int> m_openSockets; // guarded by m_mutex; number to socket
    std::uint64_t m_counter = 0; // guarded by m_mutex
    bool m_isClosed = false; // guarded by m_mutex
};

} // namespace velk::localbackend::detail
