/*
 * Copies single JSON values into typed fields and looks up the members they come from. The
 * readField overloads test the stored type through get_ptr, which gives null on a mismatch, and
 * then report kWrongType with the field untouched. StrictInteger differs: it overwrites its field
 * with 0 and reports kTaken.
 */
#include "backend/JsonFieldReader.h"

namespace velk::backend {

namespace {

std::optional<std::int64_t> toInteger(const nlohmann::json& value) noexcept
{
    if (const auto* integer = value.get_ptr<const nlohmann::json::number_integer_t*>())
        return static_cast<std::int64_t>(*integer);
    if (const auto* unsignedInteger = value.get_ptr<const nlohmann::json::number_unsigned_t*>())
        return static_cast<std::int64_t>(*unsignedInteger); // above 2^63 - 1 the bit pattern is kept
    if (const auto* number = value.get_ptr<const nlohmann::json::number_float_t*>()) {
        // Converting a value outside the signed 64-bit range is undefined; NaN fails both tests.
        constexpr double kLimit = 9223372036854775808.0; // 2^63
        // The lower bound is inclusive because -2^63 fits a signed 64-bit integer, while 2^63 is
        // one too many. The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
        if (*number >= -kLimit && *number < kLimit)
            return static_cast<std::int64_t>(*number);
    }
    return std::nullopt;
}

} // namespace

FieldRead readField(const nlohmann::json& value, std::int64_t& field) noexcept
{
    const auto integer = toInteger(value);
    if (!integer)
        return FieldRead::kWrongType;
    field = *integer;
    return FieldRead::kTaken;
}

FieldRead readField(const nlohmann::json& value, std::optional<std::int64_t>& field) noexcept
{
    const auto integer = toInteger(value);
    if (!integer)
        return FieldRead::kWrongType;
    field = *integer;
    return FieldRead::kTaken;
}

// Accepts no floating-point number: 5.0 gives 0 here, but 5 in the plain integer overload. A
// record whose id is read this way becomes invalid through that 0, without a kWrongType result.
FieldRead readField(const nlohmann::json& value, StrictInteger field) noexcept
{
    if (const auto* integer = value.get_ptr<const nlohmann::json::number_integer_t*>())
        field.value = static_cast<std::int64_t>(*integer);
    else if (const auto* unsignedInteger = value.get_ptr<const nlohmann::json::number_unsigned_t*>())
        field.value = static_cast<std::int64_t>(*unsignedInteger);
    else
        field.value = 0;
    return FieldRead::kTaken;
}

FieldRead readField(const nlohmann::json& value, std::string& field)
{
    const auto* text = value.get_ptr<const nlohmann::json::string_t*>();
    if (text == nullptr)
        return FieldRead::kWrongType;
    field = *text;
    return FieldRead::kTaken;
}

FieldRead readField(const nlohmann::json& value, std::optional<std::string>& field)
{
    const auto* text = value.get_ptr<const nlohmann::json::string_t*>();
    if (text == nullptr)
        return FieldRead::kWrongType;
    field = *text;
    return FieldRead::kTaken;
}

FieldRead readField(const nlohmann::json& value, bool& field) noexcept
{
    const auto* boolean = value.get_ptr<const nlohmann::json::boolean_t*>();
    if (boolean == nullptr)
        return FieldRead::kWrongType;
    field = *boolean;
    return FieldRead::kTaken;
}

FieldRead readField(const nlohmann::json& value, std::optional<bool>& field) noexcept
{
    const auto* boolean = value.get_ptr<const nlohmann::json::boolean_t*>();
    if (boolean == nullptr)
        return FieldRead::kWrongType;
    field = *boolean;
    return FieldRead::kTaken;
}

const nlohmann::json* JsonFieldReader::find(std::string_view key) const
{
    if (!m_value.is_object())
        return nullptr;
    // A member holding JSON null still counts as found; an absent key gives a null pointer. The
    // result points into m_value, so it must not outlive that JSON.
    const auto member = m_value.find(key);
    return member == m_value.end() ? nullptr : &*member;
}

void JsonFieldReader::markMissing()
{
    m_ok = false;
    // The callback may be empty, as when readProductPage passes {}; then m_ok alone records the
    // failure. Record readers pass one that sets id to 0.
    if (m_onMissing)
        m_onMissing();
}

} // namespace velk::backend
