#pragma once

#include "util/rml/GuiContext.h"

#include <Rml/Element.h>
#include <Rml/ElementInstancer.h>

#include <memory>

namespace velk::util::rml {

/** The instancer of an element class T made from its tag and the gui context. */
template<typename T>
class GenericElementInstancer final : public Rml::ElementInstancer {
public:
    explicit GenericElementInstancer(GuiContext guiContext) : m_guiContext(guiContext) {}

    Rml::ElementPtr InstanceElement(Rml::Element* /*parent*/, const Rml::String& tag,
                                    const Rml::XMLAttributes& /*attributes*/) override
    {
        return Rml::ElementPtr(new T(tag, m_guiContext));
    }
    void ReleaseElement(Rml::Element* element) override { delete static_cast<T*>(element); }

private:
    GuiContext m_guiContext;
};

/** "texteditor": editable text through the graphics library's text editor widget. The element
    feeds the widget its input events, styles and attributes ("value", "maxlength", "maxundo",
    "maxundosize", "disabled", "readonly"), mirrors its text into "value" (event "change") and its
    selection into "selectionStart" and "selectionEnd" (event "select"), scrolls the caret into
    view and makes it blink while focused. Ctrl is the command key; undo is on only while focused. */
class TextEditorElement final : public Rml::Element {
public:
    TextEditorElement(const Rml::String& tag, GuiContext guiContext);
    ~TextEditorElement() override;

    bool GetIntrinsicDimensions(Rml::Vector2f& dimensions, float& ratio) override;
    void ProcessDefaultAction(Rml::Event& event) override;

protected:
    void OnUpdate() override;
    void OnRender() override;
    void OnResize() override;
    void OnLayout() override;
    void OnDpRatioChange() override;
    void OnAttributeChange(const Rml::ElementAttributes& changed_attributes) override;
    void OnPropertyChange(const Rml::PropertyIdSet& changed_properties) override;

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> m_pimpl;
};

} // namespace velk::util::rml
