#pragma once

#include "Rml/DataVariable.h"
#include "Rml/Types.h"

#include <memory>
#include <type_traits>

namespace Rml {

/** Identity of a C++ type in a data type register. */
using FamilyId = const void*;

namespace Detail {
template<typename T>
struct FamilyTag {
    static constexpr char tag = 0;
};
template<typename T>
constexpr FamilyId GetFamilyId()
{
    return &FamilyTag<std::remove_cv_t<T>>::tag;
}
} // namespace Detail

class DataTypeRegister;

/** Registers the members of a struct type; invalid (false) once a registration failed. */
template<typename Object>
class StructHandle {
public:
    StructHandle() = default;
    StructHandle(DataTypeRegister* type_register, Detail::StructDefinition* definition)
        : m_register(type_register), m_definition(definition)
    {}

    /** Adds a data member under `name`; its type must be a built-in scalar or registered before.
        A member whose type is unknown, or a name already used, makes the handle invalid. */
    template<typename Member>
        requires(!std::is_function_v<Member>)
    StructHandle& RegisterMember(const String& name, Member Object::*member);

    explicit operator bool() const { return m_register && m_definition; }

private:
    DataTypeRegister* m_register = nullptr;
    Detail::StructDefinition* m_definition = nullptr;
};

/** The types a data model can bind: built-in scalars (integers, float, double, String) and the
    scalars, structs and containers registered here. Registration order matters: a type must be
    registered before a struct member or a container of it. Single-threaded. */
class DataTypeRegister {
public:
    DataTypeRegister() = default;
    DataTypeRegister(const DataTypeRegister&) = delete;
    DataTypeRegister& operator=(const DataTypeRegister&) = delete;

    /** A scalar read (and, when `set_func` is given, written) through the program's functions;
        without `set_func` documents cannot write it. False when T is registered already. */
    template<typename T>
    bool RegisterScalar(DataTypeGetFunc<T> get_func, DataTypeSetFunc<T> set_func = {})
    {
        return RegisterDefinition(Detail::GetFamilyId<T>(), std::make_unique<Detail::ScalarFuncDefinition<T>>(
                                                                std::move(get_func), std::move(set_func)));
    }

    /** A struct, whose members are added through the handle; invalid when T is registered already. */
    template<typename T>
    StructHandle<T> RegisterStruct()
    {
        auto definition = std::make_unique<Detail::StructDefinition>();
        Detail::StructDefinition* raw = definition.get();
        if (!RegisterDefinition(Detail::GetFamilyId<T>(), std::move(definition)))
            return {};
        return {this, raw};
    }

    /** A container of an already known type, indexed by position. */
    template<typename Container>
    bool RegisterArray()
    {
        VariableDefinition* item = GetDefinition<typename Container::value_type>();
        if (!item)
            return false;
        return RegisterDefinition(Detail::GetFamilyId<Container>(),
                                  std::make_unique<Detail::ArrayDefinition<Container>>(item));
    }

    /** The definition of T: registered, else built-in; null (with a message) when T is unknown. */
    template<typename T>
    VariableDefinition* GetDefinition()
    {
        if (VariableDefinition* registered = Find(Detail::GetFamilyId<T>()))
            return registered;
        if constexpr (Detail::IsBuiltinScalar<T>) {
            static Detail::ScalarDefinition<T> builtin;
            return &builtin;
        } else {
            Log::Message(Log::LT_ERROR, "Data type is not registered with the data model.");
            return nullptr;
        }
    }

private:
    VariableDefinition* Find(FamilyId id) const
    {
        const auto found = m_definitions.find(id);
        return found == m_definitions.end() ? nullptr : found->second.get();
    }
    bool RegisterDefinition(FamilyId id, UniquePtr<VariableDefinition> definition)
    {
        if (!m_definitions.emplace(id, std::move(definition)).second) {
            Log::Message(Log::LT_ERROR, "Data type was already registered with the data model.");
            return false;
        }
        return true;
    }

    UnorderedMap<FamilyId, UniquePtr<VariableDefinition>> m_definitions;
};

template<typename Object>
template<typename Member>
    requires(!std::is_function_v<Member>)
StructHandle<Object>& StructHandle<Object>::RegisterMember(const String& name, Member Object::*member)
{
    if (!*this)
        return *this;
    VariableDefinition* definition = m_register->GetDefinition<Member>();
    if (!definition
        || !m_definition->AddMember(name, std::make_unique<Detail::MemberObjectPointer<Object, Member>>(definition,
                                                                                                      member))) {
        Log::Message(Log::LT_ERROR, "Data struct member '%s' could not be registered.", name.c_str());
        m_definition = nullptr;
    }
    return *this;
}

} // namespace Rml
