#pragma once

#include "backend/ApiClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tovlin::test {

/** The caller's side of a package download, as the product service's download callback does it:
    before every attempt it asks for the download address, names the archive file after the
    package and its size, and resumes from the bytes on disk (truncating a file larger than the
    package); every chunk is appended to the file, and a failed write answers false. It records
    what it was asked. One thread at a time. */
class PackageFileDownload {
public:
    using Result = velk::backend::ApiClient::Result<velk::backend::PackageDownloadEndpoint>;

    PackageFileDownload(std::filesystem::path folder, std::int64_t packageId, std::function<Result()> endpoint)
        : m_folder(std::move(folder))
        , m_packageId(packageId)
        , m_endpoint(std::move(endpoint))
    {
    }

    ~PackageFileDownload() { closeFile(); }
    PackageFileDownload(const PackageFileDownload&) = delete;
    PackageFileDownload& operator=(const PackageFileDownload&) = delete;

    /** The archive's path for a package size. */
    [[nodiscard]] std::filesystem::path pathFor(std::int64_t size) const
    {
        return m_folder / ("tvpack_" + std::to_string(m_packageId) + "_" + std::to_string(size) + ".zip");
    }

    velk::backend::ApiClient::EndpointRequestFunction endpointFunction()
    {
        return [this] { return requestEndpoint(); };
    }

    velk::backend::ApiClient::ContentReceiver receiver()
    {
        return [this](std::span<const char> chunk, velk::backend::TaskProgress progress) {
            return receive(chunk, progress);
        };
    }

    /** Called before every endpoint request with the number of requests made so far. */
    std::function<void(int)> beforeEndpointRequest;
    /** The answer to the empty calls of the waits. */
    std::function<bool()> answerWhileWaiting = [] { return true; };

    int endpointRequests = 0;
    /** For each endpoint request, the empty calls since the previous one. */
    std::vector<int> waitedSteps;
    int emptyCalls = 0;
    std::vector<double> progress;
    std::filesystem::path lastFile;

private:
    velk::backend::ApiClient::Result<velk::backend::PackageDownloadEndpointRequest> requestEndpoint()
    {
        closeFile();
        if (beforeEndpointRequest)
            beforeEndpointRequest(endpointRequests);
        ++endpointRequests;
        waitedSteps.push_back(m_emptyCallsSinceRequest);
        m_emptyCallsSinceRequest = 0;
        const auto endpoint = m_endpoint();
        if (!endpoint)
            return std::unexpected(endpoint.error());
        const auto size = static_cast<std::uint64_t>(endpoint->size);
        lastFile = pathFor(endpoint->size);
        std::error_code error;
        auto existing = std::filesystem::exists(lastFile, error) ? std::filesystem::file_size(lastFile, error) : 0;
        if (existing == size)
            return velk::backend::PackageDownloadEndpointRequest{*endpoint, size, endpoint->size, true};
        // A file longer than the package cannot be resumed: start again.
        const bool resume = existing > 0 && existing < size;
        m_file = ::open(lastFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? O_APPEND : O_TRUNC), 0644);
        if (m_file < 0)
            return std::unexpected(velk::backend::ErrorStatus::kBadRequest);
        existing = resume ? existing : 0;
        return velk::backend::PackageDownloadEndpointRequest{*endpoint, size, static_cast<std::int64_t>(existing),
                                                             false};
    }

    bool receive(std::span<const char> chunk, velk::backend::TaskProgress received)
    {
        if (chunk.empty()) {
            ++emptyCalls;
            ++m_emptyCallsSinceRequest;
            return answerWhileWaiting();
        }
        progress.push_back(received.value);
        const char* data = chunk.data();
        std::size_t left = chunk.size();
        while (left > 0) {
            const auto written = ::write(m_file, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        return true;
    }

    void closeFile()
    {
        if (m_file >= 0)
            ::close(m_file);
        m_file = -1;
    }

    std::filesystem::path m_folder;
    std::int64_t m_packageId = 0;
    std::function<Result()> m_endpoint;
    int m_file = -1;
    int m_emptyCallsSinceRequest = 0;
};

} // namespace tovlin::test
