#pragma once

#include <functional>
#include <string_view>

namespace quarn::debug {

/** A receiver of the log facade: five callbacks, one per level group. Any of them may be empty
    and is then skipped. Held by shared ownership by whoever creates it; the facade keeps only
    weak references. The callbacks may be called from several threads at once. */
struct Logger {
    using Callback = std::function<void(std::string_view)>;

    Callback debug;    ///< levels 0 (trace) and 1 (debug)
    Callback info;     ///< level 2
    Callback warning;  ///< level 3
    Callback error;    ///< level 4
    Callback critical; ///< level 5, also failed checks
};

} // namespace quarn::debug
