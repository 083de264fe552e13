#pragma once

#include <cstdint>
#include <string_view>

namespace velk::backend {

/** Why a backend or identity-service request failed. The numbers are part of the interface; 5
    and 6 are not assigned. Each enumerator says what the caller should do. */
enum class ErrorStatus : std::uint8_t {
    /** No HTTP response at all (connection, TLS, read or write failure, time-out, aborted
        transfer): try again later. */
    kNoResponse = 0,
    /** The request needs a sign-in and none is held, or a required input text is empty: sign in
        (again) or supply the input. */
    kNotAuthenticated = 1,
    /** Status 400 or a status the client does not expect, an answer the request cannot use, or
        a code exchange while a sign-in is held: do not repeat the same request. */
    kBadRequest = 2,
    /** Status 301 or 302; redirects are not followed. */
    kRedirect = 3,
    /** Status 401 or 403 that a token refresh did not cure: the sign-in is not accepted. */
    kUnauthorized = 4,
    /** A transfer stopped because its receiver asked to stop. */
    kCanceled = 7,
    /** The body is not JSON, or JSON the request cannot use (inconsistent paging included). */
    kInvalidResponse = 8,
    /** A resumed package transfer that the server would not continue at the offset (status 416,
        or a 206 whose "Content-Range" does not continue the file or is of another size): the
        bytes on disk cannot be continued; drop them and fetch the archive from its start. */
    kRangeRefused = 9,
    /** The server's certificate was not accepted (its chain is not trusted, it is out of date, or
        it names another host): the connection was refused before any request. Trying again
        gets the same certificate; check the device's clock or the trusted roots. */
    kCertificateRejected = 10,
    /** Status 500 to 599: the server failed on a request it did not refuse. Try again later. */
    kServerError = 11,
    /** A package transfer the server had begun to answer ended before the whole package (the
        connection dropped, or the body ended short): the server is there, the transfer was cut.
        Retried like kNoResponse; after the last attempt, try again later. */
    kTransferCut = 12,
};

/** The enumerator's name without its "k" ("NoResponse", ...); "Unknown" for other values. */
[[nodiscard]] std::string_view toString(ErrorStatus status) noexcept;

} // namespace velk::backend
