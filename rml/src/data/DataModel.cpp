#include "core/Stub.h"

#include "Rml/Context.h"
#include "Rml/DataModelConstructor.h"
#include "Rml/DataModelHandle.h"

namespace Rml {

DataModelConstructor Context::CreateDataModel(const String& /*name*/, DataTypeRegister* /*data_type_register*/)
{
    RML_STUB();
    return {};
}

DataModelConstructor Context::GetDataModel(const String& /*name*/)
{
    RML_STUB();
    return {};
}

bool Context::RemoveDataModel(const String& /*name*/)
{
    RML_STUB();
    return false;
}

DataTypeRegister* DataModelConstructor::GetDataTypeRegister() const
{
    RML_STUB();
    return nullptr;
}

bool DataModelConstructor::BindVariable(const String& /*name*/, DataVariable /*variable*/)
{
    RML_STUB();
    return false;
}

bool DataModelConstructor::BindEventCallback(const String& /*name*/, DataEventFunc /*event_func*/)
{
    RML_STUB();
    return false;
}

bool DataModelHandle::IsVariableDirty(const String& /*variable_name*/) const
{
    RML_STUB();
    return false;
}

void DataModelHandle::DirtyVariable(const String& /*variable_name*/)
{
    RML_STUB();
}

void DataModelHandle::DirtyAllVariables()
{
    RML_STUB();
}

} // namespace Rml
