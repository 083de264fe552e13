/*
 * Turns a status into its name through one switch over string literals, so the returned view stays
 * valid for the whole run.
 */
#include "backend/ErrorStatus.h"

namespace velk::backend {

std::string_view toString(ErrorStatus status) noexcept
{
    switch (status) {
    case ErrorStatus::kNoResponse:
        return "NoResponse";
    case ErrorStatus::kNotAuthenticated:
        return "NotAuthenticated";
    case ErrorStatus::kBadRequest:
        return "BadRequest";
    case ErrorStatus::kRedirect:
        return "Redirect";
    case ErrorStatus::kUnauthorized:
        return "Unauthorized";
    case ErrorStatus::kCanceled:
        return "Canceled";
    case ErrorStatus::kInvalidResponse:
        return "InvalidResponse";
    case ErrorStatus::kRangeRefused:
        return "RangeRefused";
    case ErrorStatus::kCertificateRejected:
        return "CertificateRejected";
    case ErrorStatus::kServerError:
        return "ServerError";
    case ErrorStatus::kTransferCut:
        return "TransferCut";
    }
    // Reached by a number without an enumerator, such as 5 cast to ErrorStatus. With no default
    // case above, compilers can warn about an enumerator left out.
    return "Unknown";
}

} // namespace velk::backend
