#pragma once

#include "Rml/Animation.h"
#include "Rml/Colour.h"
#include "Rml/Types.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace Rml {

/** A dynamically typed value: attribute values, event parameters, data-model values and the parsed
    values of style properties. Integers keep their type, so a 64-bit id such as 4 * 2^32 + 7
    travels exactly; conversions between the types follow one table (TypeConverter). A plain value. */
class Variant {
public:
    enum Type {
        NONE,
        BOOL,
        INT,
        INT64,
        UINT64,
        FLOAT,
        DOUBLE,
        STRING,
        COLOURB,
        VOIDPTR,
        TRANSFORMPTR,
        TRANSITIONLIST,
        ANIMATIONLIST,
        DECORATORSPTR,
    };

    Variant() = default;
    Variant(bool value) : m_value(value) {}
    Variant(int value) : m_value(value) {}
    Variant(std::int64_t value) : m_value(value) {}
    Variant(std::uint64_t value) : m_value(value) {}
    Variant(float value) : m_value(value) {}
    Variant(double value) : m_value(value) {}
    Variant(const char* value) : m_value(String(value ? value : "")) {}
    Variant(String value) : m_value(std::move(value)) {}
    Variant(Colourb value) : m_value(value) {}
    Variant(void* value) : m_value(value) {}
    Variant(TransformPtr value) : m_value(std::move(value)) {}
    Variant(TransitionList value) : m_value(std::move(value)) {}
    Variant(AnimationList value) : m_value(std::move(value)) {}
    Variant(DecoratorsPtr value) : m_value(std::move(value)) {}
    /** Other integer and enumeration types: 32-bit signed range as INT, else INT64 or UINT64. */
    template<typename T>
        requires((std::is_integral_v<T> || std::is_enum_v<T>) && !std::is_same_v<T, bool>
                 && !std::is_same_v<T, int> && !std::is_same_v<T, std::int64_t> && !std::is_same_v<T, std::uint64_t>)
    Variant(T value) : m_value(FromInteger(value))
    {}

    Type GetType() const { return static_cast<Type>(m_value.index()); }
    void Clear() { m_value = std::monostate{}; }

    /** The value converted to T, or `default_value` when it does not convert. */
    template<typename T>
    T Get(T default_value = T()) const
    {
        GetInto(default_value);
        return default_value;
    }

    /** Converts the value into `value`; false (and `value` untouched) when it does not convert. */
    template<typename T>
    bool GetInto(T& value) const
    {
        if constexpr (std::is_enum_v<T>) {
            std::underlying_type_t<T> underlying{};
            if (!GetInto(underlying))
                return false;
            value = static_cast<T>(underlying);
            return true;
        } else if constexpr (IsNative<T>) {
            return GetNative(value);
        } else if constexpr (std::is_integral_v<T>) {
            using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
            Wide wide{};
            if (!GetNative(wide) || !std::in_range<T>(wide))
                return false;
            value = static_cast<T>(wide);
            return true;
        } else {
            static_assert(IsNative<T>, "Variant does not convert to this type");
            return false;
        }
    }

    /** Same type and equal value (transforms and decorator lists by content). */
    bool operator==(const Variant& other) const;

private:
    using Storage = std::variant<std::monostate, bool, int, std::int64_t, std::uint64_t, float, double, String,
                                 Colourb, void*, TransformPtr, TransitionList, AnimationList, DecoratorsPtr>;

    template<typename T>
    static constexpr bool IsNative =
        std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, std::int64_t>
        || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, float> || std::is_same_v<T, double>
        || std::is_same_v<T, String> || std::is_same_v<T, Colourb> || std::is_same_v<T, void*>
        || std::is_same_v<T, TransformPtr> || std::is_same_v<T, TransitionList>
        || std::is_same_v<T, AnimationList> || std::is_same_v<T, DecoratorsPtr>;

    template<typename T>
    static Storage FromInteger(T value)
    {
        if constexpr (std::is_enum_v<T>) {
            return FromInteger(static_cast<std::underlying_type_t<T>>(value));
        } else if constexpr (std::is_signed_v<T>) {
            if constexpr (sizeof(T) <= sizeof(int))
                return static_cast<int>(value);
            else
                return static_cast<std::int64_t>(value);
        } else {
            if constexpr (sizeof(T) < sizeof(int))
                return static_cast<int>(value);
            else if constexpr (sizeof(T) <= sizeof(std::int64_t) / 2)
                return static_cast<std::int64_t>(value);
            else
                return static_cast<std::uint64_t>(value);
        }
    }

    bool GetNative(bool& value) const;
    bool GetNative(int& value) const;
    bool GetNative(std::int64_t& value) const;
    bool GetNative(std::uint64_t& value) const;
    bool GetNative(float& value) const;
    bool GetNative(double& value) const;
    bool GetNative(String& value) const;
    bool GetNative(Colourb& value) const;
    bool GetNative(void*& value) const;
    bool GetNative(TransformPtr& value) const;
    bool GetNative(TransitionList& value) const;
    bool GetNative(AnimationList& value) const;
    bool GetNative(DecoratorsPtr& value) const;

    Storage m_value;
};

/** Named values: event parameters, element attributes, compiled-filter parameters. */
using Dictionary = UnorderedMap<String, Variant>;
/** The attributes an element is instanced with. */
using XMLAttributes = Dictionary;
/** Arguments of a data-model event callback. */
using VariantList = Vector<Variant>;

} // namespace Rml
