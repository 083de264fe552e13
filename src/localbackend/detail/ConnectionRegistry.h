#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace velk::localbackend::detail {

/** Numbers the server's TLS connections and closes the open ones when the server stops.

    The number lives with the connection's SSL object, so every request on one connection
    reads the same number; when the library frees the SSL object (before it closes the
    socket) the connection leaves the registry, so `closeAll` never touches a socket that was
    closed and reused.

    Thread: every method may be called from any thread. Held by shared ownership; the SSL
    objects refer to it weakly. */
class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
public:
    /** The number of the connection the SSL object belongs to, from 1 in order of first use;
        0 without an SSL object. */
    std::uint64_t numberOf(const SSL* ssl);

    /** Shuts down the socket of every open connection, so that connections kept alive end at
        once instead of after their idle time-out. */
    void closeAll();

private:
    struct Tag;
    static void freeTag(void* parent, void* pointer, CRYPTO_EX_DATA* data, int index, long argl, void* argp);
    void forget(std::uint64_t number);

    std::mutex m_mutex;
    std::unordered_map<std::uint64_t, int> m_openSockets; // guarded by m_mutex; number to socket
    std::uint64_t m_counter = 0; // guarded by m_mutex
};

} // namespace velk::localbackend::detail
