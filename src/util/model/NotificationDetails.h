#pragma once

#include <string>

namespace velk::util::model {

/** The texts of one notification toast. A plain value. */
struct NotificationDetails {
    std::string title;
    std::string description;
};

} // namespace velk::util::model
