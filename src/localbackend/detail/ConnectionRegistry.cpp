/*
 * Ties each TLS connection to a numbered tag kept in an ex-data slot of its SSL object. `follow`
 * stores a weak pointer to the registry in the TLS context; the handshake callback reads it and
 * has `tagOf` number the connection and record its socket. When OpenSSL frees the SSL object,
 * `freeTag` removes the entry and wakes `waitUntilClosed`.
 */
#include "localbackend/detail/ConnectionRegistry.h"

#include <sys/socket.h>

namespace velk::localbackend::detail {

// Owned by the SSL object. The weak pointer lets a tag outlive the registry without harm.
struct ConnectionRegistry::Tag {
    std::uint64_t number = 0;
    std::weak_ptr<ConnectionRegistry> registry;
};

int ConnectionRegistry::contextIndex()
{
    // The slot is reserved once per process, on first use; a static local makes that safe between
    // threads.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &ConnectionRegistry::freeFollower);
    return index;
}

int ConnectionRegistry::connectionIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &ConnectionRegistry::freeTag);
    return index;
}

void ConnectionRegistry::freeFollower(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*)
{
    delete static_cast<std::weak_ptr<ConnectionRegistry>*>(pointer);
}

void ConnectionRegistry::freeTag(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*)
{
    auto* tag = static_cast<Tag*>(pointer);
    // The callback also runs for SSL objects that never got a tag.
    if (tag == nullptr)
        return;
    if (const auto registry = tag->registry.lock())
        registry->forget(tag->number);
    delete tag;
}

bool ConnectionRegistry::follow(SSL_CTX* context)
{
    if (context == nullptr || contextIndex() < 0 || connectionIndex() < 0)
        return false;
    auto follower = std::make_unique<std::weak_ptr<ConnectionRegistry>>(weak_from_this());
    // On failure the unique pointer still owns the follower and deletes it; it is released only
    // once the context has taken it.
    if (SSL_CTX_set_ex_data(context, contextIndex(), follower.get()) != 1)
        return false;
    follower.release(); // the context frees it
    SSL_CTX_set_info_callback(context, &ConnectionRegistry::onHandshakeStep);
    return true;
}

void ConnectionRegistry::onHandshakeStep(const SSL* ssl, int where, int)
{
    // The first step runs as soon as the server starts the handshake, before reading anything.
    if ((where & SSL_CB_HANDSHAKE_START) == 0)
        return;
    const auto* follower = static_cast<const std::weak_ptr<ConnectionRegistry>*>(
        SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
    if (follower == nullptr)
        return;
    if (const auto registry = follower->lock())
        registry->tagOf(ssl);
}

const ConnectionRegistry::Tag* ConnectionRegistry::tagOf(const SSL* ssl)
{
    if (ssl == nullptr || connectionIndex() < 0)
        return nullptr;
    if (const auto* tag = static_cast<const Tag*>(SSL_get_ex_data(ssl, connectionIndex())))
        return tag;

    // The library hands the connection out as const; tagging it changes nothing of the connection.
    auto* connection = const_cast<SSL*>(ssl);
    const int socket = SSL_get_fd(ssl);
    const std::lock_guard lock(m_mutex);
    // The number is only tried out here; the counter moves on after the tag is stored, so a
    // failure leaves no gap.
    auto tag = std::make_unique<Tag>(Tag{m_counter + 1, weak_from_this()});
    const bool isTagged = SSL_set_ex_data(connection, connectionIndex(), tag.get()) == 1;
    if (m_isClosed && socket >= 0) {
        ::shutdown(socket, SHUT_RDWR); // begun after the stop: ends at once
    }
    if (!isTagged)
        return nullptr;
    ++m_counter;
    // After the stop a connection still gets a number but no entry, so waiting for it returns at
    // once.
    if (!m_isClosed)
        m_openSockets.emplace(tag->number, socket);
    return tag.release(); // the SSL object frees it
}

std::uint64_t ConnectionRegistry::numberOf(const SSL* ssl)
{
    const Tag* tag = tagOf(ssl);
    return tag != nullptr ? tag->number : 0;
}

void ConnectionRegistry::closeAll()
{
    const std::lock_guard lock(m_mutex);
    m_isClosed = true;
    for (const auto& [number, socket] : m_openSockets) {
        // Only shuts the socket down; closing it is left to its owner, so the descriptor cannot be
        // reused while it is listed.
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
    }
}

void ConnectionRegistry::forget(std::uint64_t number)
{
    {
        const std::lock_guard lock(m_mutex);
        m_openSockets.erase(number);
    }
    m_closed.notify_all();
}

bool ConnectionRegistry::waitUntilClosed(std::uint64_t number, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // A number that was never given out counts as closed too.
    return m_closed.wait_for(lock, timeout, [&] { return !m_openSockets.contains(number); });
}

} // namespace velk::localbackend::detail
