#pragma once

#include <compare>
#include <filesystem>

namespace velk::backend {

/** Which certificate authorities the HTTPS connections of the backend client trust: always the
    system's trusted root certificates, plus those of one extra file when it is given (the copy of
    a further root store, e.g. the local backend's test CA). Server certificates and host names
    are always verified. A plain value. */
struct TlsTrust {
    /** PEM file with further CA certificates; empty: the system's roots only. A file that cannot
        be read is logged and adds nothing. */
    std::filesystem::path extraCaFile;

    friend bool operator==(const TlsTrust&, const TlsTrust&) = default;
    /** An order, so a trust can key a table (see ContentClientCache). */
    friend auto operator<=>(const TlsTrust&, const TlsTrust&) = default;
};

} // namespace velk::backend
