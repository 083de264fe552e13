#include "localbackend/detail/ConnectionRegistry.h"

#include <sys/socket.h>

namespace velk::localbackend::detail {

struct ConnectionRegistry::Tag {
    std::uint64_t number = 0;
    std::weak_ptr<ConnectionRegistry> registry;
};

void ConnectionRegistry::freeTag(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*)
{
    auto* tag = static_cast<Tag*>(pointer);
    if (tag == nullptr)
        return;
    if (const auto registry = tag->registry.lock())
        registry->forget(tag->number);
    delete tag;
}

std::uint64_t ConnectionRegistry::numberOf(const SSL* ssl)
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &ConnectionRegistry::freeTag);
    if (ssl == nullptr || index < 0)
        return 0;
    if (const auto* tag = static_cast<const Tag*>(SSL_get_ex_data(ssl, index)))
        return tag->number;

    // The library hands the connection out as const; tagging it changes nothing of the connection.
    auto* connection = const_cast<SSL*>(ssl);
    const std::lock_guard lock(m_mutex);
    auto* tag = new Tag{++m_counter, weak_from_this()};
    if (SSL_set_ex_data(connection, index, tag) != 1) {
        delete tag;
        return m_counter;
    }
    m_openSockets.emplace(tag->number, SSL_get_fd(ssl));
    return tag->number;
}

void ConnectionRegistry::closeAll()
{
    const std::lock_guard lock(m_mutex);
    for (const auto& [number, socket] : m_openSockets) {
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
    }
}

void ConnectionRegistry::forget(std::uint64_t number)
{
    const std::lock_guard lock(m_mutex);
    m_openSockets.erase(number);
}

} // namespace velk::localbackend::detail
