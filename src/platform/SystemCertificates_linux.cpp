#include "platform/SystemCertificates.h"

#include <openssl/x509_vfy.h>

namespace velk::platform {

bool addSystemRootCertificates(X509_STORE& store) noexcept
{
    // The bundle is loaded at once; the hashed folder is searched when a chain is verified.
    return X509_STORE_set_default_paths(&store) == 1;
}

} // namespace velk::platform
