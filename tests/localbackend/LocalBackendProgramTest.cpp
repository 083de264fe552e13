#include "localbackend/TestClient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

/** A started program whose output is read through a pipe. The destructor kills it when it
    still runs, so a failed test leaves no process behind. */
struct ChildProcess {
    pid_t pid = 0;
    int output = -1;
    bool hasEnded = false;
    int status = -1;

    ~ChildProcess()
    {
        if (pid > 0 && !hasEnded) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        if (output >= 0)
            ::close(output);
    }

    /** Waits up to the time-out for the end; returns whether it ended. */
    bool waitForEnd(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!hasEnded && std::chrono::steady_clock::now() < deadline) {
            hasEnded = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!hasEnded)
                std::this_thread::sleep_for(20ms);
        }
        return hasEnded;
    }
};

/** Reads the child's output until the text appears or the time-out passes. */
bool readUntil(int fd, std::string& output, std::string_view text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output.find(text) == std::string::npos) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

/** The rest of the line after the label. */
std::string valueAfter(const std::string& output, std::string_view label)
{
    const std::size_t at = output.find(label);
    if (at == std::string::npos)
        return {};
    const std::size_t start = output.find_first_not_of(' ', at + label.size());
    return output.substr(start, output.find('\n', start) - start);
}

/** Runs the program with the arguments until it ends (at most 20 s); its exit code (-1 when it
    did not end) and both output streams together. */
std::pair<int, std::string> runToEnd(std::vector<std::string> arguments)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {-1, "no pipe"};
    ChildProcess child;
    child.output = pipeEnds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::string program = TOVLIN_LOCAL_BACKEND_PROGRAM;
    std::vector<char*> argv{program.data()};
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0)
        return {-1, "not started"};
    // The output ends when the program closes its streams, that is when it ends.
    std::string output;
    readUntil(child.output, output, std::string_view("\0", 1), 20s);
    if (!child.waitForEnd(20s) || !WIFEXITED(child.status))
        return {-1, output};
    return {WEXITSTATUS(child.status), output};
}

} // namespace

TEST(LocalBackendProgram, RefusesNumbersOutOfRangeWithAClearMessage)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitCode; ///< 0: read, then --help ends the program; 2: refused before anything starts
    };
    for (const auto& [arguments, exitCode] : std::vector<Case>{
             {{"--seed", "18446744073709551615", "--help"}, 0},
             {{"--seed", "18446744073709551616"}, 2},
             {{"--seed", "99999999999999999999"}, 2},
             {{"--seed", "-1"}, 2},
             {{"--port", "65535", "--help"}, 0},
             {{"--port", "65536"}, 2},
             {{"--products", "0"}, 2},
         }) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        const auto [code, output] = runToEnd(arguments);
        EXPECT_EQ(code, exitCode) << output;
        if (exitCode != 0) {
            // The message names the option and the value it refused.
            EXPECT_NE(output.find(arguments[0]), std::string::npos) << output;
            EXPECT_NE(output.find(arguments[1]), std::string::npos) << output;
        }
    }
}

TEST(LocalBackendProgram, ServesUntilTerminatedAndSaysWhatToTrust)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ChildProcess child;
    child.output = pipeEnds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::string program = TOVLIN_LOCAL_BACKEND_PROGRAM;
    std::string portFlag = "--port", port = "0", productsFlag = "--products", products = "1000";
    char* arguments[] = {program.data(), portFlag.data(), port.data(), productsFlag.data(), products.data(), nullptr};
    const int spawned = ::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    ASSERT_EQ(spawned, 0);

    std::string output;
    const bool announced = readUntil(child.output, output, "Stop with Ctrl+C.", 20s);
    EXPECT_TRUE(announced) << output;
    const std::string baseUrl = valueAfter(output, "content host:");
    const std::string caFile = valueAfter(output, "trust this CA:");
    EXPECT_EQ(valueAfter(output, "client id:"), "tovlin-desktop");
    EXPECT_EQ(valueAfter(output, "identity service:"), baseUrl + "/identity");

    if (announced) {
        const int portNumber = std::stoi(baseUrl.substr(baseUrl.rfind(':') + 1));
        httplib::SSLClient client("localhost", portNumber);
        client.set_ca_cert_path(caFile.c_str());
        client.enable_server_certificate_verification(true);
        // Sign in through the sign-in page and list the first partner's share of 1,000 products.
        const auto page = client.Get("/identity/auth?client_id=tovlin-desktop&response_type=code"
                                     "&redirect_uri=Korvelando-Tovlin%3A%2F%2Fauthentication");
        ASSERT_TRUE(page);
        const std::string location = page->get_header_value("Location");
        const std::string code = location.substr(location.find("code=") + 5);
        const auto tokens = client.Post("/identity/token", {{"Authorization", "Basic dG92bGluLWRlc2t0b3A6"}},
            httplib::Params{{"grant_type", "authorization_code"}, {"code", code},
                {"redirect_uri", "Korvelando-Tovlin://authentication"}});
        ASSERT_TRUE(tokens);
        ASSERT_EQ(tokens->status, 200) << tokens->body;
        client.set_bearer_token_auth(tovlin::test::parseJson(tokens->body)["access_token"].get<std::string>().c_str());
        const auto listing = client.Get("/client/api/v3/productvariants?partnerId=1&pageIndex=0&pageSize=10&sort=0");
        ASSERT_TRUE(listing);
        EXPECT_EQ(tovlin::test::parseJson(listing->body)["totalCount"], 334);
    }

    ::kill(child.pid, SIGTERM);
    ASSERT_TRUE(child.waitForEnd(10s)) << "the program did not end on SIGTERM";
    readUntil(child.output, output, "Stopping.", 1s);
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    EXPECT_NE(output.find("Stopping."), std::string::npos);
}
