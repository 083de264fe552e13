#pragma once

#include "localbackend/LocalBackend.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tovlin::test {

/** Starts a local backend for one test; fails the test when it does not start. */
inline std::unique_ptr<velk::localbackend::LocalBackend> startBackend(
    velk::localbackend::LocalBackendOptions options = {})
{
    auto started = velk::localbackend::LocalBackend::start(std::move(options));
    EXPECT_TRUE(started.has_value()) << (started ? std::string() : started.error().detail);
    return started ? std::move(*started) : nullptr;
}

/** A TLS client of the backend that trusts its CA file and verifies the server. */
inline std::unique_ptr<httplib::SSLClient> makeClient(
    const velk::localbackend::LocalBackend& backend, std::chrono::milliseconds readTimeout = std::chrono::seconds(10))
{
    auto client = std::make_unique<httplib::SSLClient>("localhost", backend.port());
    client->set_ca_cert_path(backend.caFile().c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(std::chrono::seconds(5));
    client->set_read_timeout(readTimeout);
    return client;
}

/** The JSON of a body; a discarded value when it is not JSON. */
inline nlohmann::json parseJson(const std::string& body)
{
    return nlohmann::json::parse(body, nullptr, false);
}

/** A plain TCP connection to 127.0.0.1:port, made at construction and closed with the object;
    `fd` is -1 when the connection failed. */
struct RawConnection {
    int fd = -1;

    explicit RawConnection(std::uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace tovlin::test
