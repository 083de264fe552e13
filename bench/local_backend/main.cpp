// Starts a local backend with 100,000 products (certificates included) and asks for the first
// page of the first partner's catalogue in each sort order over TLS, as a client would.
// Prints each step; the last line is "local_backend: <ms> ms (...)" for the start and the first
// page in the default order.

#include "localbackend/LocalBackend.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    const auto started = std::chrono::steady_clock::now();
    velk::localbackend::LocalBackendOptions options;
    options.catalogue.productCount = 100'000;
    auto backend = velk::localbackend::LocalBackend::start(options);
    if (!backend) {
        std::fprintf(stderr, "cannot start: %s\n", backend.error().detail.c_str());
        return 1;
    }
    const double startMs = millisecondsSince(started);
    const std::string token = (*backend)->identity().issueTokens().accessToken;

    httplib::SSLClient client("localhost", (*backend)->port());
    client.set_ca_cert_path((*backend)->caFile().c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(std::chrono::seconds(60));
    client.set_bearer_token_auth(token.c_str());
    client.set_keep_alive(true);

    double firstPageMs = 0;
    for (const int sort : {0, 4, 2}) {
        for (const char* round : {"first", "again"}) {
            const auto before = std::chrono::steady_clock::now();
            const std::string path
                = "/client/api/v3/productvariants?partnerId=1&pageIndex=0&pageSize=50&sort=" + std::to_string(sort);
            const auto answer = client.Get(path.c_str());
            if (!answer || answer->status != 200) {
                std::fprintf(stderr, "request failed\n");
                return 1;
            }
            const double ms = millisecondsSince(before);
            if (sort == 0 && std::string(round) == "first")
                firstPageMs = ms;
            std::printf("sort %d, %s page: %.1f ms\n", sort, round, ms);
        }
    }
    std::printf("start with 100,000 products: %.1f ms\n", startMs);
    std::printf("local_backend: %.1f ms (start with 100,000 products plus the first catalogue page over TLS; "
                "lower is better)\n",
        startMs + firstPageMs);
    return 0;
}
