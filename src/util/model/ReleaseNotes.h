#pragma once

#include <string>
#include <string_view>

namespace velk::util::model {

/** The release notes of an application version as RML: the Markdown is converted to XHTML (raw
    HTML passes through), underscores stay literal, then the result is reduced to the engine's
    whitelist of plain formatting tags without attributes (`Rml::SanitizeRml`), so nothing in the
    notes can bind data, call a callback or load a resource. Any thread. */
[[nodiscard]] std::string releaseNotesRml(std::string_view markdown);

} // namespace velk::util::model
