#pragma once

#include <Rml/Input.h>
#include <Rml/Types.h>
#include <Rml/Vector2.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Rml {
class Context;
}

namespace velk::util::rml {

/** The framework key code's engine key; `KI_UNKNOWN` for a code without entry (punctuation,
    modifier keys). Letters of both cases give the same key. */
[[nodiscard]] Rml::Input::KeyIdentifier keyIdentifierFor(int keyCode);

/** The framework's shift, ctrl and alt as engine modifiers: ctrl gives `KM_CTRL | KM_META`, or
    `KM_CTRL` alone for the mouse wheel. */
[[nodiscard]] int translateModifiers(const juce::ModifierKeys& modifiers, bool forWheel = false);

/** Where the attachment sends input: the engine context, or a recorder in tests. Each call
    answers whether the engine consumed the event. */
class RmlInputTarget {
public:
    virtual ~RmlInputTarget() = default;
    virtual bool keyDown(Rml::Input::KeyIdentifier key, int modifiers) = 0;
    virtual bool keyUp(Rml::Input::KeyIdentifier key, int modifiers) = 0;
    virtual bool textInput(Rml::Character character) = 0;
    virtual bool mouseMove(int x, int y, int modifiers) = 0;
    virtual bool mouseButtonDown(int button, int modifiers) = 0;
    virtual bool mouseButtonUp(int button, int modifiers) = 0;
    virtual bool mouseWheel(Rml::Vector2f delta, int modifiers) = 0;
    virtual bool mouseLeave() = 0;
    [[nodiscard]] virtual float densityIndependentPixelRatio() const = 0;
    /** Asks for an engine update at the next frame step. */
    virtual void requestUpdate() = 0;
};

/** The target over an engine context (whose Process* calls answer "not consumed"). */
[[nodiscard]] std::unique_ptr<RmlInputTarget> makeContextInputTarget(Rml::Context& context);

/** Forwards the host component's key and mouse events synchronously to the engine, translating
    key codes, modifiers and positions (times the context's dp ratio); each event that reaches the
    engine asks it for an update at the next frame step. Added to the component as key listener
    and mouse listener (not for children) for its own lifetime. When the keyboard focus lands on an
    ancestor of the component (its window when shown or activated), the component takes it, so
    the interface has the keys from the start.

    Thread: the message thread. */
class RmlUiJuceSyncComponentAttachment final : public juce::MouseListener, public juce::KeyListener {
public:
    /** A null context: every handler does nothing and reports the event as not consumed. */
    RmlUiJuceSyncComponentAttachment(juce::Component& component, Rml::Context* context);
    RmlUiJuceSyncComponentAttachment(juce::Component& component, std::unique_ptr<RmlInputTarget> target);
    ~RmlUiJuceSyncComponentAttachment() override;
    RmlUiJuceSyncComponentAttachment(const RmlUiJuceSyncComponentAttachment&) = delete;
    RmlUiJuceSyncComponentAttachment& operator=(const RmlUiJuceSyncComponentAttachment&) = delete;

    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    bool keyStateChanged(bool isKeyDown, juce::Component* originatingComponent) override;

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace velk::util::rml
