#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velk::backend {

/** The outcome of converting one JSON member into a record field. */
enum class FieldRead {
    kTaken,     ///< the member had an accepted type; the field holds its value (or the stated substitute)
    kWrongType, ///< the member's type is not accepted: the field is unchanged and the key counts as missing
};

/** A 64-bit field read as a strict integer: a JSON signed or unsigned integer is taken as it is,
    any other JSON value gives 0 and still counts as read. */
struct StrictInteger {
    std::int64_t& value;
};

/** Integer: any JSON number. Integers are taken as they are (an unsigned value above 2^63 - 1 keeps
    its bit pattern); a number with a fraction is truncated toward zero. A number outside the signed
    64-bit range and every other JSON type are the wrong type. */
[[nodiscard]] FieldRead readField(const nlohmann::json& value, std::int64_t& field) noexcept;
[[nodiscard]] FieldRead readField(const nlohmann::json& value, std::optional<std::int64_t>& field) noexcept;
[[nodiscard]] FieldRead readField(const nlohmann::json& value, StrictInteger field) noexcept;

/** Text: a JSON string, copied as received (UTF-8). */
[[nodiscard]] FieldRead readField(const nlohmann::json& value, std::string& field);
[[nodiscard]] FieldRead readField(const nlohmann::json& value, std::optional<std::string>& field);

/** Boolean: a JSON boolean. */
[[nodiscard]] FieldRead readField(const nlohmann::json& value, bool& field) noexcept;
[[nodiscard]] FieldRead readField(const nlohmann::json& value, std::optional<bool>& field) noexcept;

/** A record that has a from_json reader of its own. */
template<typename Record>
concept JsonRecord = std::is_aggregate_v<Record> && requires(const nlohmann::json& value, Record& record) {
    from_json(value, record);
};

/** Nested record: a JSON object, read by the record's own reader. */
template<JsonRecord Record>
[[nodiscard]] FieldRead readField(const nlohmann::json& value, Record& record)
{
    if (!value.is_object())
        return FieldRead::kWrongType;
    from_json(value, record);
    return FieldRead::kTaken;
}

/** List: read by the list reader of its records. A value that is not an array leaves the list
    unchanged and is no failure. */
template<typename Record>
    requires requires(const nlohmann::json& value, std::vector<Record>& list) { from_json(value, list); }
[[nodiscard]] FieldRead readField(const nlohmann::json& value, std::vector<Record>& list)
{
    from_json(value, list);
    return FieldRead::kTaken;
}

/** Fills the fields of one record from the members of a JSON value, key by key, in the order of
    the calls. A required key that is absent, or whose value has a type its field does not accept,
    stops the reading: every later call does nothing, and the onMissing callback (if set) runs once
    to mark the record invalid. An optional key that is absent or of the wrong type leaves its
    field at its default. A value that is not a JSON object has no members.
    Borrows the JSON value, which must outlive the reader. Any thread; never throws on any JSON
    value (only allocation failures propagate). */
class JsonFieldReader {
public:
    using OnMissing = std::function<void()>;

    JsonFieldReader(const nlohmann::json& value, OnMissing onMissing) noexcept
        : m_value(value), m_onMissing(std::move(onMissing))
    {
    }

    JsonFieldReader(const JsonFieldReader&) = delete;
    JsonFieldReader& operator=(const JsonFieldReader&) = delete;

    /** Reads a required key into the field (a field reference or a field adapter). */
    template<typename Field>
    void readRequired(std::string_view key, Field&& field)
    {
        if (!m_ok)
            return;
        const auto* member = find(key);
        if (member == nullptr || readField(*member, field) == FieldRead::kWrongType)
            markMissing();
    }

    /** Reads an optional key into the field; only while no required key was missing. */
    template<typename Field>
    void readOptional(std::string_view key, Field&& field)
    {
        if (!m_ok)
            return;
        if (const auto* member = find(key))
            (void)readField(*member, field);
    }

    /** Whether every required key so far was present with an accepted type. */
    [[nodiscard]] bool ok() const noexcept { return m_ok; }

private:
    [[nodiscard]] const nlohmann::json* find(std::string_view key) const;
    void markMissing();

    const nlohmann::json& m_value;
    bool m_ok = true;
    OnMissing m_onMissing;
};

/** The list rule shared by every list reader: when the value is an array, each element is read
    into a fresh record (holding the record type's defaults) and appended when isValid accepts it;
    the others keep their order. A value that is not an array leaves the list unchanged. */
template<typename Record, typename IsValid>
void readList(const nlohmann::json& value, std::vector<Record>& list, IsValid isValid)
{
    if (!value.is_array())
        return;
    list.reserve(list.size() + value.size());
    for (const auto& element : value) {
        Record record;
        from_json(element, record);
        if (isValid(record))
            list.push_back(std::move(record));
    }
}

} // namespace velk::backend
