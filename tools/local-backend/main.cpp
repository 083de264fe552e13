// tovlin-local-backend: serves the local backend on 127.0.0.1 until SIGINT or SIGTERM.
//
//   tovlin-local-backend [--port N] [--products N] [--seed S] [--data-dir DIR]
//
// Prints the content host, the identity service's base URL, the CA file to trust and the
// client id to use. With --data-dir the certificates are kept there and used again on the next
// start, so the CA needs to be trusted once; without it they live in a temporary folder.

#include "debug/Log.h"
#include "localbackend/LocalBackend.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kUsage
    = "usage: tovlin-local-backend [--port N] [--products N] [--seed S] [--data-dir DIR]\n"
      "  --port N       port on 127.0.0.1 (default 0: any free port)\n"
      "  --products N   number of product variants in the catalogue (default 1000)\n"
      "  --seed S       seed of the generated catalogue (default 1)\n"
      "  --data-dir DIR keep the certificates in DIR and use them again on later starts\n";

std::optional<unsigned long long> parseNumber(std::string_view text, unsigned long long maximum)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<unsigned long long>(c - '0');
        // Checked before the step, so a value beyond 64 bits cannot wrap below the maximum.
        if (digit > maximum || value > (maximum - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

/** Reads the arguments into the options; prints what is wrong and returns false. */
bool parseArguments(int argc, char** argv, velk::localbackend::LocalBackendOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--help" || name == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::cerr << "tovlin-local-backend: " << name << " needs a value\n" << kUsage;
            return false;
        }
        const std::string_view value = argv[++i];
        std::optional<unsigned long long> number;
        if (name == "--port" && (number = parseNumber(value, 65535))) {
            options.port = static_cast<std::uint16_t>(*number);
        } else if (name == "--products" && (number = parseNumber(value, 1u << 24)) && *number > 0) {
            options.catalogue.productCount = static_cast<std::uint32_t>(*number);
        } else if (name == "--seed" && (number = parseNumber(value, ~0ull))) {
            options.catalogue.seed = *number;
        } else if (name == "--data-dir" && !value.empty()) {
            options.dataDirectory = std::filesystem::path(value);
        } else {
            std::cerr << "tovlin-local-backend: bad argument " << name << " " << value << "\n" << kUsage;
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    velk::localbackend::LocalBackendOptions options;
    options.catalogue.productCount = 1000;
    if (!parseArguments(argc, argv, options))
        return 2;

    // Warnings and errors of the server go to the standard error stream.
    auto logger = std::make_shared<quarn::debug::Logger>();
    const auto toStandardError = [](std::string_view text) { std::cerr << "tovlin-local-backend: " << text << '\n'; };
    logger->warning = toStandardError;
    logger->error = toStandardError;
    logger->critical = toStandardError;
    quarn::debug::addLogger(logger);

    // Block the stop signals in every thread (the server's threads inherit the mask) and wait
    // for them here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto backend = velk::localbackend::LocalBackend::start(options);
    if (!backend) {
        std::cerr << "tovlin-local-backend: cannot start: " << backend.error().detail << '\n';
        return 1;
    }
    const auto& server = **backend;
    const auto& identity = server.options().identity;
    std::cout << "Tovlin local backend listening on " << server.baseUrl() << '\n'
              << "  content host:      " << server.baseUrl() << '\n'
              << "  identity service:  " << server.authBaseUrl() << '\n'
              << "  trust this CA:     " << server.caFile().string() << '\n'
              << "  client id:         " << identity.clientId << '\n'
              << "  redirect URI:      " << identity.redirectUri << '\n'
              << "  products:          " << server.catalogue().productCount() << " (seed "
              << server.catalogue().options().seed << ")\n"
              << "Stop with Ctrl+C." << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    std::cout << "Stopping." << std::endl;
    (*backend)->stop();
    quarn::debug::removeLogger(logger);
    return 0;
}
