#include "model/details/service/PartnerFiles.h"

#include "util/files/PathRules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace velk::model::details::service {
namespace {

/** The Unicode format characters (general category "Cf", Unicode 15.1) as closed ranges: they
    are invisible or reorder what is shown (U+202E RIGHT-TO-LEFT OVERRIDE, U+200B ZERO WIDTH
    SPACE), so a name holding them may read as something else. */
constexpr std::array<std::pair<char32_t, char32_t>, 21> kFormatCharacters{{
    {0xAD, 0xAD}, {0x600, 0x605}, {0x61C, 0x61C}, {0x6DD, 0x6DD}, {0x70F, 0x70F}, {0x890, 0x891},
    {0x8E2, 0x8E2}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
}};

bool isFormatCharacter(char32_t code)
{
    const auto range = std::ranges::lower_bound(kFormatCharacters, code, {}, [](const auto& r) { return r.second; });
    return range != kFormatCharacters.end() && range->first <= code;
}

/** The length of the well-formed UTF-8 sequence at the start of the text and its code point;
    0 when the bytes there are not one (they are then kept as they are, one by one). */
std::pair<std::size_t, char32_t> decodeSequence(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return {0, 0};
    }
    if (text.size() < length)
        return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return {0, 0};
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    constexpr std::array<char32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return {0, 0};
    return {length, code};
}

} // namespace

std::optional<std::string> toSafeFileName(std::string_view name)
{
    std::string printable;
    printable.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        if (const auto [length, code] = decodeSequence(name.substr(at)); length > 0) {
            if (!isFormatCharacter(code))
                printable.append(name.substr(at, length));
            at += length;
            continue;
        }
        const auto code = static_cast<unsigned char>(name[at++]);
        if (code >= 0x20 && code != 0x7f)
            printable.push_back(static_cast<char>(code));
    }
    auto safe = util::files::sanitizeFileName(printable);
    // The sanitiser answers "_" when nothing is left: such a name is refused, not renamed.
    if (safe == "_" && printable.find('_') == std::string::npos)
        return std::nullopt;
    // No file system takes a longer name.
    if (safe.size() > kMaxFileNameBytes)
        return std::nullopt;
    return safe;
}

std::optional<std::filesystem::path> safeChildPath(const std::filesystem::path& folder, std::string_view name)
{
    const auto safe = toSafeFileName(name);
    if (!safe)
        return std::nullopt;
    auto child = folder / util::files::utf8ToWidePath(*safe);
    // A safe name holds no separator, so this only fails for a name the system reads otherwise.
    if (child.lexically_relative(folder) != util::files::utf8ToWidePath(*safe))
        return std::nullopt;
    return child;
}

std::string defaultContentFolderName(const Partner& partner)
{
    if (auto safe = toSafeFileName(partner.displayName))
        return std::move(*safe);
    return fmt::format("partner_{}", partner.id.value);
}

std::optional<std::string> imageUrlExtension(std::string_view url)
{
    const auto scheme = url.find("://");
    auto path = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    path = path.substr(0, path.find_first_of("?#"));
    const auto slash = path.find('/');
    if (slash == std::string_view::npos)
        return std::string();
    const auto lastComponent = path.substr(path.rfind('/') + 1);
    const auto extension = util::files::getFileExtension(util::files::utf8ToWidePath(lastComponent));
    if (!extension)
        return std::string();
    const auto safe = toSafeFileName(*extension);
    if (!safe)
        return std::nullopt;
    return "." + *safe;
}

std::optional<std::filesystem::path> thumbnailCachePath(const std::filesystem::path& folder,
                                                        std::string_view authAlias, std::string_view kind,
                                                        std::string_view url)
{
    const auto alias = toSafeFileName(authAlias);
    const auto extension = imageUrlExtension(url);
    if (!alias || !extension)
        return std::nullopt;
    return safeChildPath(folder, fmt::format("{}_{}{}", *alias, kind, *extension));
}

} // namespace velk::model::details::service
