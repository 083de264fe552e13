#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <gsl/pointers>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Rml {
class Context;
class ElementDocument;
} // namespace Rml

namespace velk::util::model {
class ControllerContext;
}

namespace velk::util::rml {

/** The window content below the menu bar: owns an OpenGL context and hosts the document engine.
    On the message thread it sets up the render context and the engine, loads the seven
    documents, makes the data binder and steps frames from the vertical blank; on the OpenGL
    render thread it replays the recorded frame. Closing the OpenGL context (or destroying a
    component that never had one) tears the binder, the engine and the service down in order.

    When the engine cannot be set up the component stops there (no binder, no documents): the
    failure is logged at level critical and handed to `Options::reportSetupFailure`, which by
    default shows a native message box and, once it is dismissed, quits the application with exit
    status 1. A renderer
    that cannot start on the OpenGL context (one below OpenGL 4.1, say) is reported the same way,
    with the graphics library's reason, from the message thread. */
class RmlUiOpenGlComponent final : public juce::Component, public juce::OpenGLRenderer {
public:
    /** The seven documents, in load order. */
    static constexpr std::array<const char*, 7> kDocumentPaths{
        "gui/manage-products.rml", "gui/product-inspect.rml", "gui/settings.rml", "gui/open-screen.rml",
        "gui/connect.rml",         "gui/alert.rml",           "gui/notifications.rml",
    };
    /** The z-index of each document of kDocumentPaths: its position, but the toasts lie below the
        dialogs and their dimming layers, over the screens. */
    static constexpr std::array<int, 7> kDocumentZIndices{1, 2, 3, 4, 6, 7, 5};

    struct Options {
        /** "Now" for the frame step and the engine's elapsed time (empty: the steady clock). */
        std::function<std::chrono::steady_clock::time_point()> clock;
        /** The engine's fallback face and the render context's font "default". */
        std::string fontPath = "fonts/inter.ttf";
        /** Called once, on the message thread, when the engine or the renderer cannot be set up
            (empty: `showSetupFailureAndQuit`). */
        std::function<void(const juce::String& message)> reportSetupFailure;
        /** Test hook: called on the OpenGL thread after each replayed frame, the context active,
            with the viewport's size in pixels. */
        std::function<void(int width, int height)> frameRendered;
    };

    explicit RmlUiOpenGlComponent(gsl::not_null<model::ControllerContext*> controllerContext);
    RmlUiOpenGlComponent(gsl::not_null<model::ControllerContext*> controllerContext, Options options);
    ~RmlUiOpenGlComponent() override;

    void resized() override;
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    /** Whether the engine context exists. */
    [[nodiscard]] bool isRmlActive() const;
    /** The engine context "app" (null when the engine is not active). */
    [[nodiscard]] Rml::Context* rmlContext() const;
    /** The held documents in load order (null where one did not load). */
    [[nodiscard]] std::array<Rml::ElementDocument*, 7> documents() const;
    /** Closes and loads the seven documents again and has the binder wire them. */
    void reloadDocuments();
    /** The frame step with the component's size and current scale. */
    void stepFrame();

private:
    struct PImpl;
    std::unique_ptr<PImpl> m_pimpl;
    gsl::not_null<model::ControllerContext*> m_controllerContext;
    juce::OpenGLContext m_openGLContext;
};

/** The default set-up failure report: the application's exit status becomes 1 and a native
    message box shows the message; the application quits when the box is dismissed. Message
    thread. */
void showSetupFailureAndQuit(const juce::String& message);

} // namespace velk::util::rml
