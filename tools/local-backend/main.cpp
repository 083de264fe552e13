// tovlin-local-backend: serves the local backend on 127.0.0.1 until SIGINT, SIGTERM or SIGHUP.
//
//   tovlin-local-backend [--port N] [--products N] [--seed S] [--data-dir DIR] [--log-requests]
//
// Prints the content host, the identity service's base URL, the CA file to trust and the
// client id to use. With --data-dir the certificates are kept there and used again on the next
// start, so the CA needs to be trusted once; without it they live in a temporary folder that is
// removed at the end. Exit codes: 0 after a stop signal or --help, 1 when the server cannot
// start, 2 for bad arguments (see --help).

#include "CommandLine.h"
#include "debug/Log.h"
#include "localbackend/LocalBackend.h"
#include "platform/BrokenPipe.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

int main(int argc, char** argv)
{
    using namespace velk::localbackend;
    // A client that hangs up, or a reader of the output that goes away, must not end the server.
    velk::platform::ignoreBrokenPipeSignal();
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto commandLine = program::parseCommandLine(arguments);
    if (!commandLine) {
        std::cerr << "tovlin-local-backend: " << commandLine.error() << "\n"
                  << "Run tovlin-local-backend --help for the options.\n";
        return 2;
    }
    if (commandLine->showHelp) {
        std::cout << program::kHelpText;
        return 0;
    }
    LocalBackendOptions& options = commandLine->options;
    if (options.dataDirectory) {
        // The announced CA file must work from any folder.
        std::error_code error;
        auto absolute = std::filesystem::absolute(*options.dataDirectory, error);
        if (!error)
            options.dataDirectory = std::move(absolute);
    }
    static std::mutex outputMutex;
    if (commandLine->logRequests) {
        options.onAnswer = [](std::string_view method, std::string_view path, int status) {
            const std::lock_guard lock(outputMutex);
            std::cout << method << ' ' << path << ' ' << status << std::endl;
        };
    }

    // Warnings and errors of the server go to the standard error stream.
    auto logger = std::make_shared<quarn::debug::Logger>();
    const auto toStandardError = [](std::string_view text) {
        const std::lock_guard lock(outputMutex);
        std::cerr << "tovlin-local-backend: " << text << '\n';
    };
    logger->warning = toStandardError;
    logger->error = toStandardError;
    logger->critical = toStandardError;
    quarn::debug::addLogger(logger);

    // Block the stop signals in every thread (the server's threads inherit the mask) and wait
    // for them here, so that each of them ends the server the same way and its temporary folder
    // is removed.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto backend = LocalBackend::start(options);
    if (!backend) {
        std::cerr << "tovlin-local-backend: " << backend.error().detail << '\n';
        quarn::debug::removeLogger(logger);
        return 1;
    }
    const auto& server = **backend;
    const auto& identity = server.options().identity;
    {
        const std::lock_guard lock(outputMutex);
        std::cout << "Tovlin local backend listening on " << server.baseUrl() << '\n'
                  << "  content host:      " << server.baseUrl() << '\n'
                  << "  identity service:  " << server.authBaseUrl() << '\n'
                  << "  trust this CA:     " << server.caFile().string() << '\n'
                  << "  client id:         " << identity.clientId << '\n'
                  << "  redirect URI:      " << identity.redirectUri << '\n'
                  << "  products:          " << server.catalogue().productCount() << " (seed "
                  << server.catalogue().options().seed << ")\n"
                  << "Stop with Ctrl+C." << std::endl;
    }

    int received = 0;
    sigwait(&stopSignals, &received);
    {
        const std::lock_guard lock(outputMutex);
        std::cout << "Stopping." << std::endl;
    }
    backend->reset();
    quarn::debug::removeLogger(logger);
    return 0;
}
