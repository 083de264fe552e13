#include "model/details/service/SignInChallenge.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

namespace velk::model::details::service {
namespace {

std::string base64Url(const unsigned char* bytes, std::size_t size)
{
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    text.reserve((size * 4 + 2) / 3);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t count = std::min<std::size_t>(3, size - i);
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (count > 1)
            group |= std::uint32_t{bytes[i + 1]} << 8;
        if (count > 2)
            group |= bytes[i + 2];
        for (std::size_t c = 0; c <= count; ++c)
            text.push_back(kAlphabet[(group >> (18 - 6 * c)) & 0x3f]);
    }
    return text;
}

std::optional<std::string> randomText()
{
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::nullopt;
    return base64Url(bytes.data(), bytes.size());
}

} // namespace

std::optional<PendingSignIn> makePendingSignIn()
{
    auto state = randomText();
    auto verifier = randomText();
    if (!state || !verifier)
        return std::nullopt;
    return PendingSignIn{std::move(*state), std::move(*verifier)};
}

std::string pkceChallenge(std::string_view codeVerifier)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(codeVerifier.data()), codeVerifier.size(), digest.data());
    return base64Url(digest.data(), digest.size());
}

} // namespace velk::model::details::service
