#pragma once

#include "Rml/ObserverPtr.h"
#include "Rml/Types.h"

namespace Rml {

/** A weak handle to a data model, for marking variables dirty after the program changed them.
    Once the model is removed every call does nothing (IsVariableDirty is false). A plain value. */
class DataModelHandle {
public:
    DataModelHandle() = default;
    explicit DataModelHandle(ObserverPtr<DataModel> model) : m_model(std::move(model)) {}

    /** Whether the variable is marked for re-evaluation at the next Context::Update. */
    bool IsVariableDirty(const String& variable_name) const;
    /** Marks a top-level variable: every view that read it is re-evaluated at the next Update. */
    void DirtyVariable(const String& variable_name);
    void DirtyAllVariables();

    explicit operator bool() const { return bool(m_model); }

private:
    ObserverPtr<DataModel> m_model;
};

} // namespace Rml
