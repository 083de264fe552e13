#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velk::localbackend {

/** Who signs the server certificate. */
enum class CertificateIssuer {
    /** The test CA whose certificate is written as the CA file: clients that trust that file
        accept the server. */
    kTestCa,
    /** Another CA made for this start only and never written: clients that trust the CA file
        reject the server (for tests of certificate verification). */
    kUntrustedCa,
};

/** The certificate files the server uses. A plain value. */
struct CertificateFiles {
    /** The test CA certificate (PEM) that clients are to trust. */
    std::filesystem::path caFile;
    /** The server certificate (PEM) for DNS:localhost and IP:127.0.0.1. */
    std::filesystem::path certificateFile;
    /** The server's private key (PEM), readable by the owner only. */
    std::filesystem::path privateKeyFile;
    /** Whether the files were found valid in the directory and used again. */
    bool reused = false;
    /** Why a CA file found in the directory could not be used again ("is damaged"); empty when
        there was none or it was used. A new CA replaced it: clients must trust the new file. */
    std::string replacedCaReason;
};

/** Makes a test CA and a server certificate signed by it (or, for kUntrustedCa, by a second
    CA) with OpenSSL and writes them into the directory, which must exist. With kTestCa, files
    written by an earlier call are used again while they are valid for at least another day
    and belong together, so a CA that a user trusted once keeps working; when a CA file is there
    but cannot be used again, `replacedCaReason` says why.

    The CA's private key lives in memory only and is never written. Keys are EC P-256,
    signatures SHA-256; the CA is valid for two years, the server certificate for 397 days.

    Any thread. Errors: a text saying which step failed (key generation, signing, writing). */
[[nodiscard]] std::expected<CertificateFiles, std::string> prepareCertificates(
    const std::filesystem::path& directory, CertificateIssuer issuer);

} // namespace velk::localbackend
