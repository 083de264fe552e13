#pragma once

#include "XSession.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovlin::e2e {

/** What the program's layout probe reported: where the user interface is on the screen and the
    boxes of its elements, moved to screen pixels. */
struct Layout {
    std::optional<Box> host;
    /** Element boxes by id, and by text for text nodes (the first of each). */
    std::map<std::string, Box> byId;
    std::map<std::string, Box> byText;
    /** Classes by element id. */
    std::map<std::string, std::vector<std::string>> classes;
    /** The answer as it came. */
    std::string text;

    [[nodiscard]] bool hasClass(const std::string& id, const std::string& name) const;
};

/** Asks the probe listening at `socketPath`; an empty layout when it does not answer. */
Layout readLayout(const std::string& socketPath);

/** Compares the picture with the golden `name`.png: pixels whose channels all lie within 3 of the
    golden's are equal, and at most 0.5 % may differ; the boxes in `masks` (window pixels) are left
    out. Returns the failure, or nothing. On failure the picture and a diff image (differing pixels
    red, masked ones blue) go to the artifact folder. With TOVLIN_E2E_UPDATE_GOLDENS=1 in the
    environment the golden is written instead. */
std::optional<std::string> compareWithGolden(const Picture& picture, const std::string& name,
                                             const std::vector<Box>& masks);

} // namespace tovlin::e2e
