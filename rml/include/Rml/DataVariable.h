#pragma once

#include "Rml/Log.h"
#include "Rml/Types.h"
#include "Rml/Variant.h"

#include <iterator>
#include <type_traits>
#include <utility>

namespace Rml {

enum class DataVariableType { Scalar, Array, Struct };

/** One step of a data address: a member name (`a.b`) or an array index (`a[3]`). */
struct DataAddressEntry {
    DataAddressEntry(String name_) : name(std::move(name_)) {}
    DataAddressEntry(const char* name_) : name(name_) {}
    DataAddressEntry(int index_) : index(index_) {}

    String name;
    int index = -1;
};
using DataAddress = Vector<DataAddressEntry>;

class VariableDefinition;

/** A pointer into the program's bound data together with the definition that reads it. Valid as
    long as the bound object is. A plain value; an empty DataVariable reads nothing. */
class DataVariable {
public:
    DataVariable() = default;
    DataVariable(VariableDefinition* definition, void* ptr) : m_definition(definition), m_ptr(ptr) {}

    explicit operator bool() const { return m_definition != nullptr; }
    DataVariableType Type() const;
    /** A scalar's value; false when it cannot be read. */
    bool Get(Variant& variant) const;
    /** Writes a scalar; false when it is read-only or the value does not convert. */
    bool Set(const Variant& variant) const;
    /** The number of items of an array (0 for other variables). */
    int Size() const;
    /** A member of a struct or an item of an array; empty (with a message) when there is none. */
    DataVariable Child(const DataAddressEntry& address) const;

private:
    VariableDefinition* m_definition = nullptr;
    void* m_ptr = nullptr;
};

/** How to read one registered type behind a void pointer: a scalar, an array or a struct. */
class VariableDefinition {
public:
    virtual ~VariableDefinition() = default;
    VariableDefinition(const VariableDefinition&) = delete;
    VariableDefinition& operator=(const VariableDefinition&) = delete;

    DataVariableType Type() const { return m_type; }

    virtual bool Get(void* /*ptr*/, Variant& /*variant*/) const
    {
        Log::Message(Log::LT_WARNING, "Data variable of this type has no value to read.");
        return false;
    }
    virtual bool Set(void* /*ptr*/, const Variant& /*variant*/) const
    {
        Log::Message(Log::LT_WARNING, "Data variable of this type cannot be assigned a value.");
        return false;
    }
    virtual int Size(void* /*ptr*/) const { return 0; }
    virtual DataVariable Child(void* /*ptr*/, const DataAddressEntry& /*address*/) const
    {
        Log::Message(Log::LT_WARNING, "Data variable of this type has no members or items.");
        return {};
    }

protected:
    explicit VariableDefinition(DataVariableType type) : m_type(type) {}

private:
    DataVariableType m_type;
};

inline DataVariableType DataVariable::Type() const
{
    return m_definition ? m_definition->Type() : DataVariableType::Scalar;
}
inline bool DataVariable::Get(Variant& variant) const
{
    return m_definition && m_definition->Get(m_ptr, variant);
}
inline bool DataVariable::Set(const Variant& variant) const
{
    return m_definition && m_definition->Set(m_ptr, variant);
}
inline int DataVariable::Size() const
{
    return m_definition ? m_definition->Size(m_ptr) : 0;
}
inline DataVariable DataVariable::Child(const DataAddressEntry& address) const
{
    return m_definition ? m_definition->Child(m_ptr, address) : DataVariable();
}

/** Reads a scalar the program gives to the data model (`DataModelConstructor::RegisterScalar`). */
template<typename T>
using DataTypeGetFunc = std::function<void(const T*, Variant&)>;
/** Writes a scalar from a value a document gives back. */
template<typename T>
using DataTypeSetFunc = std::function<void(T*, const Variant&)>;

namespace Detail {

/** Types every data model reads without registration: integers, float, double and String. */
template<typename T>
inline constexpr bool IsBuiltinScalar =
    std::is_integral_v<T> || std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, String>;

/** A built-in scalar, read and written through Variant's conversions. */
template<typename T>
class ScalarDefinition final : public VariableDefinition {
public:
    ScalarDefinition() : VariableDefinition(DataVariableType::Scalar) {}
    bool Get(void* ptr, Variant& variant) const override
    {
        variant = Variant(*static_cast<const T*>(ptr));
        return true;
    }
    bool Set(void* ptr, const Variant& variant) const override { return variant.GetInto(*static_cast<T*>(ptr)); }
};

/** A registered scalar, read and written through the program's functions. */
template<typename T>
class ScalarFuncDefinition final : public VariableDefinition {
public:
    ScalarFuncDefinition(DataTypeGetFunc<T> get_func, DataTypeSetFunc<T> set_func)
        : VariableDefinition(DataVariableType::Scalar), m_get(std::move(get_func)), m_set(std::move(set_func))
    {}
    bool Get(void* ptr, Variant& variant) const override
    {
        if (!m_get)
            return VariableDefinition::Get(ptr, variant);
        m_get(static_cast<const T*>(ptr), variant);
        return true;
    }
    bool Set(void* ptr, const Variant& variant) const override
    {
        if (!m_set)
            return VariableDefinition::Set(ptr, variant);
        m_set(static_cast<T*>(ptr), variant);
        return true;
    }

private:
    DataTypeGetFunc<T> m_get;
    DataTypeSetFunc<T> m_set;
};

/** One member of a registered struct: where it lies in the object, and its type's definition. */
class StructMember {
public:
    explicit StructMember(VariableDefinition* definition) : m_definition(definition) {}
    virtual ~StructMember() = default;
    virtual void* GetPointer(void* object) const = 0;
    VariableDefinition* GetDefinition() const { return m_definition; }

private:
    VariableDefinition* m_definition;
};

template<typename Object, typename Member>
class MemberObjectPointer final : public StructMember {
public:
    MemberObjectPointer(VariableDefinition* definition, Member Object::*member)
        : StructMember(definition), m_member(member)
    {}
    void* GetPointer(void* object) const override { return &(static_cast<Object*>(object)->*m_member); }

private:
    Member Object::*m_member;
};

/** A registered struct: its members by name. */
class StructDefinition final : public VariableDefinition {
public:
    StructDefinition() : VariableDefinition(DataVariableType::Struct) {}

    /** False when the name is taken. */
    bool AddMember(const String& name, UniquePtr<StructMember> member)
    {
        return m_members.emplace(name, std::move(member)).second;
    }
    DataVariable Child(void* ptr, const DataAddressEntry& address) const override
    {
        const auto found = m_members.find(address.name);
        if (found == m_members.end()) {
            Log::Message(Log::LT_WARNING, "Data struct has no member '%s'.", address.name.c_str());
            return {};
        }
        return {found->second->GetDefinition(), found->second->GetPointer(ptr)};
    }

private:
    UnorderedMap<String, UniquePtr<StructMember>> m_members;
};

/** A registered container (std::vector and the like): its items by index. */
template<typename Container>
class ArrayDefinition final : public VariableDefinition {
public:
    explicit ArrayDefinition(VariableDefinition* item_definition)
        : VariableDefinition(DataVariableType::Array), m_itemDefinition(item_definition)
    {}
    int Size(void* ptr) const override { return int(static_cast<const Container*>(ptr)->size()); }
    DataVariable Child(void* ptr, const DataAddressEntry& address) const override
    {
        auto& container = *static_cast<Container*>(ptr);
        if (address.index < 0 || static_cast<std::size_t>(address.index) >= container.size()) {
            Log::Message(Log::LT_WARNING, "Data array index out of bounds.");
            return {};
        }
        auto item = std::begin(container);
        std::advance(item, address.index);
        return {m_itemDefinition, static_cast<void*>(&*item)};
    }

private:
    VariableDefinition* m_itemDefinition;
};

} // namespace Detail
} // namespace Rml
