/*
 * Checks the command-line parser by calling it in this process, and the finished program by
 * running it as a child process. Most program tests take the same path: start the program, read
 * the port and the CA file out of its printed text, connect over TLS with these two values, then
 * send a stop signal and check the exit code. The printed labels are therefore part of what is
 * tested, and changing their wording breaks these tests. The announcement has to be read before
 * the first connection, because a program started on port 0 picks its port itself.
 */
#include "local-backend/CommandLine.h"
#include "localbackend/TestClient.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using velk::localbackend::program::parseCommandLine;
using namespace std::chrono_literals;

namespace {

/** A generous bound on how long the program may take to end after a stop signal (a quarter of
    a second under the sanitizers): a guard against waiting for a silent connection's 10 s
    time-out, not a measurement. */
constexpr auto kStopBound = 5s;

/** tovlin-local-backend started with the arguments. */
class Program : public tovlin::test::ChildProcess {
public:
    // The list holds what follows the program's name. An empty list starts the program with its
    // defaults, so it takes a free port and a temporary folder for its certificates.
    explicit Program(std::vector<std::string> arguments)
        : ChildProcess(TOVLIN_LOCAL_BACKEND_PROGRAM, std::move(arguments))
    {
    }
};

/** A started program's port and CA file, from what it printed. */
struct Announcement {
    // Stays 0 when no announcement came in time, which is why the tests assert that it is not 0
    // before they connect.
    int port = 0;
    std::string caFile;
};

// Waits up to 20 s for the closing hint before it looks up any value, so that the lookups do not
// run on half-printed text. When the hint does not come, the result is an empty announcement with
// port 0.
Announcement readAnnouncement(Program& program)
{
    if (!program.readUntil("Stop with Ctrl+C.", 20s))
        return {};
    const std::string baseUrl = program.valueAfter("content host:");
    return {std::stoi(baseUrl.substr(baseUrl.rfind(':') + 1)), program.valueAfter("trust this CA:")};
}

// Connects by the name "localhost" and trusts just the announced CA, so an answer also proves that
// the printed path leads to the CA that signed the server's certificate.
std::unique_ptr<httplib::SSLClient> clientOf(const Announcement& announced)
{
    auto client = std::make_unique<httplib::SSLClient>("localhost", announced.port);
    client->set_ca_cert_path(announced.caFile.c_str());
    client->enable_server_certificate_verification(true);
    return client;
}

} // namespace

// Compares error texts in full, since the program prints them to its user behind its own name.
// Changing a message in the parser means changing it here too.
TEST(LocalBackendCommandLine, ReadsOptionsAndNamesEveryFault)
{
    // Products and seed stand at the top of their ranges: 16777216 is 2^24, and
    // 18446744073709551615 is 2^64 - 1, the largest value of a 64-bit unsigned integer.
    const std::vector<std::string_view> full{"--port", "8443", "--products", "16777216", "--seed",
        "18446744073709551615", "--data-dir", "/tmp/x", "--client-id", "client-app", "--log-requests"};
    const auto read = parseCommandLine(full);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->options.port, 8443);
    EXPECT_EQ(read->options.catalogue.productCount, 16777216u);
    EXPECT_EQ(read->options.catalogue.seed, 18446744073709551615ull);
    EXPECT_EQ(read->options.dataDirectory, std::filesystem::path("/tmp/x"));
    EXPECT_EQ(read->options.identity.clientId, "client-app");
    EXPECT_TRUE(read->logRequests);
    EXPECT_FALSE(read->showHelp);

    // With no arguments each option keeps its default. Port 0 asks for a free port, and the
    // missing data directory leads to a temporary folder that goes when the program ends.
    const auto defaults = parseCommandLine({});
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->options.port, 0);
    EXPECT_EQ(defaults->options.catalogue.productCount, 1000u);
    EXPECT_EQ(defaults->options.catalogue.seed, 1u);
    EXPECT_FALSE(defaults->options.dataDirectory.has_value());
    EXPECT_EQ(defaults->options.identity.clientId, "client-app"); // what Tovlin sends
    EXPECT_FALSE(defaults->logRequests);

    // Numbers are tried one step outside their ranges: 65536 for the port, 0 and 16777217 for the
    // products, and 2^64 for the seed, which no longer fits 64 bits. "1e3" must not be read as 1
    // with a rest. A missing value and an empty one give the same message, and "--port=8443"
    // counts as one unknown option.
    const std::pair<std::vector<std::string_view>, std::string> faults[] = {
        {{"--prot", "8443"}, "unknown option --prot"},
        {{"8443"}, "unknown option 8443"},
        {{"--port=8443"}, "unknown option --port=8443"},
        {{"--port", "1", "--port", "2"}, "--port given twice"},
        {{"--log-requests", "--log-requests"}, "--log-requests given twice"},
        {{"--port"}, "--port needs a value"},
        {{"--data-dir", ""}, "--data-dir needs a value"},
        {{"--client-id", ""}, "--client-id needs a value"},
        {{"--client-id"}, "--client-id needs a value"},
        {{"--port", "65536"}, "--port must be a whole number from 0 to 65535, not 65536"},
        {{"--port", "-1"}, "--port must be a whole number from 0 to 65535, not -1"},
        {{"--products", "0"}, "--products must be a whole number from 1 to 16777216, not 0"},
        {{"--products", "16777217"}, "--products must be a whole number from 1 to 16777216, not 16777217"},
        {{"--seed", "18446744073709551616"},
            "--seed must be a whole number from 0 to 18446744073709551615, not 18446744073709551616"},
        {{"--seed", "1e3"}, "--seed must be a whole number from 0 to 18446744073709551615, not 1e3"},
    };
    for (const auto& [arguments, message] : faults) {
        SCOPED_TRACE(message);
        const auto refused = parseCommandLine(arguments);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), message);
    }
}

TEST(LocalBackendProgram, ServesUntilTerminatedAndLogsEachRequest)
{
    Program program({"--port", "0", "--products", "1000", "--client-id", "client-app", "--log-requests"});
    ASSERT_TRUE(program.isRunning());
    const Announcement announced = readAnnouncement(program);
    ASSERT_NE(announced.port, 0) << program.output();
    EXPECT_EQ(program.valueAfter("client id:"), "client-app");
    EXPECT_EQ(program.valueAfter("identity service:"), program.valueAfter("content host:") + "/identity");

    // Sign in through the sign-in page as the program does (its client id, a redirect address
    // with the partner hint) and list the first partner's share of 1,000 products.
    // The PKCE pair is the one computed apart for the identity service's tests.
    const auto client = clientOf(announced);
    // The client does not follow redirects unless told to, so this answer is the 302 itself and
    // its Location header can be read.
    const auto page = client->Get("/identity/auth?client_id=client-app&response_type=code"
                                  "&redirect_uri=Korvelando-Tovlin%3A%2F%2Fauthentication%3Fkc_idp_hint%3Dnorthwind"
                                  "&code_challenge_method=S256&code_challenge=DiCXQA6KFhrUqfFG9wYgaArdswlAlDATZdoFMp88As0");
    ASSERT_TRUE(page);
    const std::string location = page->get_header_value("Location");
    // Takes everything after "code=" up to the end of the address, so the code has to be the last
    // parameter there.
    const std::string code = location.substr(location.find("code=") + 5);
    // Base64 of "client-app:", the public client's Basic authorisation.
    const auto tokens = client->Post("/identity/token", {{"Authorization", "Basic Y2xpZW50LWFwcDo="}},
        httplib::Params{{"grant_type", "authorization_code"}, {"code", code},
            {"redirect_uri", "Korvelando-Tovlin://authentication?kc_idp_hint=northwind"},
            {"code_verifier", "dBjftJeZ4CVP-mJ92ZbZvEXUJ3bcr6uc0j7lpf3rbwc"}});
    ASSERT_TRUE(tokens);
    ASSERT_EQ(tokens->status, 200) << tokens->body;
    client->set_bearer_token_auth(tovlin::test::parseJson(tokens->body)["access_token"].get<std::string>().c_str());
    const auto listing = client->Get("/client/api/v3/productvariants?partnerId=1&pageIndex=0&pageSize=10&sort=0");
    ASSERT_TRUE(listing);
    // The 1,000 products are spread over 3 partners: 3 times 333 leaves one over, which goes to
    // the first partner, giving 334. The count covers the whole list, not just the 10 items of
    // this page.
    EXPECT_EQ(tovlin::test::parseJson(listing->body)["totalCount"], 334);

    // Each answer is one line, the path without its query.
    EXPECT_TRUE(program.readUntil("GET /client/api/v3/productvariants 200\n", 10s)) << program.output();
    EXPECT_NE(program.output().find("GET /identity/auth 302\n"), std::string::npos);
    EXPECT_NE(program.output().find("POST /identity/token 200\n"), std::string::npos);

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(kStopBound), 0) << "the program did not end on SIGTERM";
    program.readUntil("Stopping.", 1s);
    EXPECT_NE(program.output().find("Stopping."), std::string::npos);
}

TEST(LocalBackendProgram, EachStopSignalEndsItAtOnceAndRemovesItsFolder)
{
    for (const int stopSignal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(stopSignal));
        Program program({});
        ASSERT_TRUE(program.isRunning());
        const Announcement announced = readAnnouncement(program);
        ASSERT_NE(announced.port, 0) << program.output();
        const auto folder = std::filesystem::path(announced.caFile).parent_path();
        // Checked while the program runs; otherwise the last check would also pass for a folder
        // that had never been there.
        ASSERT_TRUE(std::filesystem::exists(folder));

        // A connection that sends nothing; once a later one is answered, the server works on it.
        const tovlin::test::RawConnection silent(static_cast<std::uint16_t>(announced.port));
        ASSERT_GE(silent.fd, 0);
        ASSERT_TRUE(clientOf(announced)->Get("/client/api/v3/partners"));

        program.signal(stopSignal);
        EXPECT_EQ(program.waitForExit(kStopBound), 0) << "the program did not end at once: " << program.output();
        EXPECT_FALSE(std::filesystem::exists(folder)) << "the temporary folder with the server's key was left behind";
    }
}

// Writes to a reader that has gone (the output of a program piped into one that ended) fail: the
// program serves on and ends cleanly, although it says "Stopping." to nobody.
TEST(LocalBackendProgram, OutputWithoutAReaderDoesNotEndIt)
{
    Program program({});
    ASSERT_TRUE(program.isRunning());
    const Announcement announced = readAnnouncement(program);
    ASSERT_NE(announced.port, 0) << program.output();
    // Comes after the announcement, whose port and CA file are still needed. From here on the
    // program's text cannot explain a failure, so the messages below do without it.
    program.closeOutput();

    const auto partners = clientOf(announced)->Get("/client/api/v3/partners");
    ASSERT_TRUE(partners) << httplib::to_string(partners.error());
    EXPECT_EQ(partners->status, 200);
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(kStopBound), 0) << "the program did not end cleanly on SIGTERM";
}

TEST(LocalBackendProgram, ExitCodesSayWhatWentWrong)
{
    // A port another server holds: the start fails.
    const auto holder = tovlin::test::startBackend();
    ASSERT_NE(holder, nullptr);
    const std::string port = std::to_string(holder->port());
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string text;
    };
    const Case cases[] = {
        {{"--help"}, 0, "exit codes: 0 stopped by a signal (or --help), 1 the server could not start, 2 bad arguments"},
        {{"--verbose"}, 2, "tovlin-local-backend: unknown option --verbose\n"},
        {{"--port", port}, 1, "tovlin-local-backend: cannot bind 127.0.0.1:" + port + ": address in use\n"},
    };
    // The exit code is awaited first and the text looked up afterwards, with 5 s allowed for it to
    // arrive.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        Program program(c.arguments);
        ASSERT_TRUE(program.isRunning());
        EXPECT_EQ(program.waitForExit(20s), c.exitCode);
        EXPECT_TRUE(program.readUntil(c.text, 5s)) << program.output();
    }
    // A second run of the help, read up to the exit codes; the options have to be in the text
    // received by then.
    Program help({"--help"});
    ASSERT_TRUE(help.readUntil("exit codes:", 20s));
    for (const char* option : {"--port", "--products", "--seed", "--data-dir", "--log-requests", "--help"})
        EXPECT_NE(help.output().find(option), std::string::npos) << option;
}
