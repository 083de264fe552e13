#pragma once

#include <string>

namespace velk::backend {

/** What the user-record request reports about the running application. A plain value. */
struct UserDataRequest {
    std::string platform;        ///< required
    std::string platformVersion; ///< required
    std::string appVersion;      ///< required
    std::string appHash = {};    ///< may be empty

    friend bool operator==(const UserDataRequest&, const UserDataRequest&) = default;
};

} // namespace velk::backend
