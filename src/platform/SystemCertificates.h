#pragma once

#include <openssl/types.h>

namespace velk::platform {

/** Adds the operating system's trusted root certificates to an OpenSSL certificate store (the
    store stays the caller's). Windows: a copy of the system certificate store "ROOT". Linux:
    OpenSSL's default locations, that is the distribution's CA bundle and hashed certificate
    folder, or the file and folder that SSL_CERT_FILE and SSL_CERT_DIR name. Returns false when
    the locations could not be added. Any thread; never throws. */
[[nodiscard]] bool addSystemRootCertificates(X509_STORE& store) noexcept;

} // namespace velk::platform
