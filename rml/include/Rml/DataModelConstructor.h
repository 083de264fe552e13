#pragma once

#include "Rml/DataModelHandle.h"
#include "Rml/DataTypeRegister.h"
#include "Rml/DataVariable.h"
#include "Rml/ObserverPtr.h"
#include "Rml/Types.h"
#include "Rml/Variant.h"

namespace Rml {

/** A data-model event callback: the model's handle, the event, and the script's arguments. */
using DataEventFunc = std::function<void(DataModelHandle, Event&, const VariantList&)>;

/** Sets a data model up: registers its types, binds its variables and event callbacks. Returned by
    Context::CreateDataModel; invalid (false) when the model could not be made or is gone.
    Every call on an invalid constructor fails. */
class DataModelConstructor {
public:
    DataModelConstructor() = default;
    explicit DataModelConstructor(ObserverPtr<DataModel> model) : m_model(std::move(model)) {}

    DataModelHandle GetModelHandle() const { return DataModelHandle(m_model); }

    /** Binds the variable `name` to the program's object at `ptr` (which must outlive the model);
        T must be a built-in scalar or registered. False when the name is taken or T unknown. */
    template<typename T>
    bool Bind(const String& name, T* ptr)
    {
        DataTypeRegister* type_register = GetDataTypeRegister();
        if (!type_register || !ptr)
            return false;
        VariableDefinition* definition = type_register->template GetDefinition<T>();
        return definition && BindVariable(name, DataVariable(definition, ptr));
    }
    /** Binds a callback that `data-event-*` scripts call by name. */
    bool BindEventCallback(const String& name, DataEventFunc event_func);

    template<typename T>
    bool RegisterScalar(DataTypeGetFunc<T> get_func, DataTypeSetFunc<T> set_func = {})
    {
        DataTypeRegister* type_register = GetDataTypeRegister();
        return type_register && type_register->RegisterScalar<T>(std::move(get_func), std::move(set_func));
    }
    template<typename T>
    StructHandle<T> RegisterStruct()
    {
        DataTypeRegister* type_register = GetDataTypeRegister();
        return type_register ? type_register->RegisterStruct<T>() : StructHandle<T>();
    }
    template<typename Container>
    bool RegisterArray()
    {
        DataTypeRegister* type_register = GetDataTypeRegister();
        return type_register && type_register->RegisterArray<Container>();
    }

    /** The register this model's types go to; null for an invalid constructor. */
    DataTypeRegister* GetDataTypeRegister() const;
    /** Binds a variable by its definition and pointer; false when the name is taken. */
    bool BindVariable(const String& name, DataVariable variable);

    explicit operator bool() const { return bool(m_model); }

private:
    ObserverPtr<DataModel> m_model;
};

} // namespace Rml
