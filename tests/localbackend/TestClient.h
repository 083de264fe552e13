#pragma once

#include "localbackend/LocalBackend.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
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

} // namespace tovlin::test
