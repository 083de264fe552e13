#pragma once

#include "dom/ElementData.h"
#include "dom/ElementText.h"

#include <Rml/Context.h>
#include <Rml/ElementDocument.h>

#include <gsl/pointers>

#include <charconv>
#include <cstddef>
#include <functional>
#include <string>

namespace tovlin::test {

/** What a document bound to the binder's data model "ProductsService" shows: each read loads a
    one-line document showing the expression, runs `update` (the engine's data step), takes the text
    and closes the document again; `check` and `call` act as a user's tick or click would. The
    binder's own documents and the focus are left alone.
    Message thread. */
class ShownModel {
public:
    ShownModel(gsl::not_null<Rml::Context*> context, std::function<void()> update)
        : m_context(context), m_update(std::move(update))
    {
    }

    /** The text `{{expression}}` shows; "<no document>" when the probe does not load. */
    std::string text(const std::string& expression) const
    {
        Rml::ElementDocument* probe = m_context->LoadDocumentFromMemory(
            "<rml><body data-model='ProductsService' style='display: none;'><p id='shown'>{{" + expression +
                "}}</p></body></rml>",
            "shown-model.rml");
        if (probe == nullptr)
            return "<no document>";
        probe->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
        m_update();
        const Rml::Element* shown = probe->GetElementById("shown");
        std::string result;
        if (shown != nullptr && shown->GetNumChildren() == 1 && Rml::Detail::IsTextNode(*shown->GetFirstChild()))
            result = static_cast<const Rml::Detail::ElementText*>(shown->GetFirstChild())->GetText();
        probe->Close();
        m_update();
        return result;
    }
    /** Whether the expression holds. */
    bool is(const std::string& expression) const { return text("(" + expression + ") ? 'yes' : 'no'") == "yes"; }
    /** The number an expression shows (an array's `.size`, a counter). */
    long long number(const std::string& expression) const
    {
        const std::string shown = text(expression);
        long long value = -1;
        std::from_chars(shown.data(), shown.data() + shown.size(), value);
        return value;
    }
    /** Ticks or clears a box bound with `data-checked` to the boolean at `address`, as a user would:
        the document writes it into the model. */
    void check(const std::string& address, bool checked) const
    {
        Rml::ElementDocument* box = m_context->LoadDocumentFromMemory(
            "<rml><body data-model='ProductsService' style='display: none;'><input id='box' type='checkbox' "
            "data-checked='" + address + "'/></body></rml>",
            "shown-model.rml");
        if (box == nullptr)
            return;
        box->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
        m_update();
        if (Rml::Element* input = box->GetElementById("box"))
            input->DispatchEvent("change", Rml::Dictionary{{"value", Rml::Variant(checked)}});
        box->Close();
        m_update();
    }
    /** Runs the binder's callbacks as a click on a document calling `script` would; false when the
        caller does not load. */
    bool call(const std::string& script) const
    {
        Rml::ElementDocument* caller = m_context->LoadDocumentFromMemory(
            "<rml><body data-model='ProductsService' style='display: none;'><p id='call' data-event-click=\"" + script +
                "\">x</p></body></rml>",
            "call.rml");
        if (caller == nullptr)
            return false;
        m_update();
        caller->GetElementById("call")->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
        caller->Close();
        m_update();
        return true;
    }
    /** The number of entries of an array variable. */
    std::size_t size(const std::string& array) const { return static_cast<std::size_t>(number(array + ".size")); }

private:
    gsl::not_null<Rml::Context*> m_context;
    std::function<void()> m_update;
};

} // namespace tovlin::test
