/*
 * Hosts the RmlUi engine in a JUCE component with an OpenGL context attached. PImpl sets up the
 * engine, its font, the program's own element types and seven documents, and is itself the target
 * that the frame step drives at each vertical blank. A frame is built there through the render
 * context, and renderOpenGL later puts it into the framebuffer on the OpenGL thread. The two sides
 * share the render context, the scale and the claim on reporting a set-up failure. Teardown runs
 * once, from the closing OpenGL context or else from the destructor, and the data binder has to be
 * destroyed before it.
 */
#include "util/rml/RmlUiOpenGlComponent.h"

#include "debug/Log.h"
#include "gfx/Errors.h"
#include "gfx/Math.h"
#include "gfx/RenderContext.h"
#include "util/model/ControllerContext.h"
#include "util/rml/CounterDecorator.h"
#include "util/rml/FileInterface.h"
#include "util/rml/FrameStep.h"
#include "util/rml/GuiContext.h"
#include "util/rml/ImageElements.h"
#include "util/rml/JuceAppSystemInterface.h"
#include "util/rml/ResourceControllerRmlUiRenderInterface.h"
#include "util/rml/RmlUiJuceSyncComponentAttachment.h"
#include "util/rml/TextEditorElement.h"
#include "util/rml/WindowEventQueue.h"

#include <Rml/Context.h>
#include <Rml/Core.h>
#include <Rml/ElementDocument.h>
#include <Rml/Factory.h>
#include <Rml/Property.h>

#include <atomic>
#include <span>

namespace velk::util::rml {

struct RmlUiOpenGlComponent::PImpl final : FrameTarget {
    PImpl(gsl::not_null<model::ControllerContext*> controller, gsl::not_null<juce::Component*> host, Options opts);

    bool initRml(int width, int height, float displayScale);
    Rml::ElementDocument* showDocument(std::string_view path) const;
    void closeDocument(Rml::ElementDocument* document) const;
    void closeDocuments();
    void reloadDocuments();
    quarn::gfx::FontIndex loadQuarnGfxFont(const std::string& path, const std::string& name, std::string& buffer) const;
    quarn::Result<quarn::Nothing> initRenderer() const;
    // exchange returns the previous value, so exactly one caller gets true, whether the message
    // thread or the OpenGL thread fails first.
    bool claimSetupFailure() { return !setupFailureClaimed.exchange(true); }
    void reportSetupFailure(const juce::String& message) const;
    void shutdownRml();
    void updateFrame(int width, int height, double displayScale)
    {
        frameStep.step(*this, width, height, displayScale);
        // Frames are drawn only when something changed: events the OpenGL thread's calls left
        // queued are read now instead of at the next traffic.
        wakeQueuedWindowEvents();
    }
    [[nodiscard]] bool isRmlActive() const { return m_rmlContext != nullptr; }

    // The frame step's target.
    bool isReady() const override
    {
        // The methods below use both pointers unchecked, so this has to hold before they are
        // called. The render context becomes initialised in initRenderer, which waits for an
        // OpenGL context; until then there is no frame to step.
        return m_renderContext != nullptr && m_rmlContext != nullptr && m_renderContext->isInitialized();
    }
    double nextUpdateDelay() const override { return m_rmlContext->GetNextUpdateDelay(); }
    void resize(int width, int height, float dpRatio) override
    {
        m_rmlContext->SetDimensions({width, height});
        m_rmlContext->SetDensityIndependentPixelRatio(dpRatio);
    }
    void update() override { m_rmlContext->Update(); }
    bool needsRender() const override { return m_rmlContext->NeedsRender(); }
    bool runUpdateCallbacks() override { return m_controllerContext->runRmlUpdateCallbacks(); }
    void render(int width, int height) override
    {
        // The engine issues its draw calls inside Render, so they have to fall between beginFrame
        // and endFrame. Showing the result is a separate step, renderToFramebuffer in
        // renderOpenGL.
        m_renderContext->beginFrame(quarn::gfx::SizeI{width, height}, 1.0f);
        m_rmlContext->Render();
        m_renderContext->endFrame();
    }
    // Continuous repainting is off, so this is what makes the attached OpenGL context call
    // renderOpenGL.
    void repaint() override { component->repaint(); }

    gsl::not_null<model::ControllerContext*> m_controllerContext;
    gsl::not_null<juce::Component*> component;
    Options options;
    // Borrowed: initRml hands the object itself to the controller context.
    quarn::gfx::RenderContext* m_renderContext = nullptr;
    std::unique_ptr<JuceAppSystemInterface> systemInterface;
    GuiContext guiContext;
    // The span given to addFont points into this string, which as a member outlasts initRml.
    std::string fontBuffer;
    // RmlUi keeps plain pointers to registered instancers and uses them until Rml::Shutdown. These
    // members are destroyed with PImpl, after the component's destructor has made sure that
    // shutdownRml ran.
    std::unique_ptr<GenericElementInstancer<TextEditorElement>> textEditorInstancer;
    std::unique_ptr<CounterDecoratorInstancer> fillDecoratorInstancer;
    std::unique_ptr<CounterDecoratorInstancer> strokeDecoratorInstancer;
    std::unique_ptr<ImageElementInstancers> imageElementInstancers;
    std::unique_ptr<RmlUiJuceSyncComponentAttachment> inputAttachment;
    std::unique_ptr<juce::VBlankAttachment> vblankAttachment;
    Rml::Context* m_rmlContext = nullptr;
    // Atomic because renderOpenGL writes it on the OpenGL thread while the message thread reads it
    // for the next frame.
    std::atomic<float> scale{1.0f};
    FrameStep frameStep;
    // Slot i goes with kDocumentPaths[i], kDocumentZIndices[i] and kDocumentMembers[i], so a
    // change of order has to be made in all of them.
    std::array<Rml::ElementDocument*, 7> documents{};
    bool rmlInitialised = false;
    bool shutDown = false;
    /** Set by the first set-up failure (engine or renderer); only that one is reported. */
    std::atomic<bool> setupFailureClaimed{false};
    /** The host, for reports posted from the OpenGL thread; made on the message thread. */
    juce::Component::SafePointer<RmlUiOpenGlComponent> self;
};

namespace {

constexpr std::array<const char*, 7> kDocumentMembers{
    "m_manageProductsDocument", "m_productInspectDocument", "m_settingsDocument", "m_openScreenDocument",
    "m_connectDocument",        "m_alertDocument",          "m_notificationsDocument",
};

/** A failed check whose text is built at run time (the document members' names). */
void reportCheck(const std::string& expression, std::uint32_t line)
{
    static constexpr std::string_view path = quarn::debug::trimSourcePath(__FILE__);
    quarn::debug::reportAssertion(expression.c_str(), path, line);
}

} // namespace

// Runs inside make_unique, so the component's m_pimpl is still null throughout; resized checks for
// that. The clock is read from the options member because opts has been moved from by then, which
// relies on options being declared before frameStep.
RmlUiOpenGlComponent::PImpl::PImpl(gsl::not_null<model::ControllerContext*> controller,
                                   gsl::not_null<juce::Component*> host, Options opts)
    : m_controllerContext(controller)
    , component(host)
    , options(std::move(opts))
    , frameStep(options.clock)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(component->getScreenBounds());
    QUARN_CHECK(display != nullptr);
    // A first value from the display under the component, or 1 without one; renderOpenGL replaces
    // it with the context's actual rendering scale.
    if (display != nullptr)
        scale = static_cast<float>(display->scale);

    const bool didInitialize = initRml(component->getWidth(), component->getHeight(), scale);
    if (!didInitialize || !isRmlActive()) {
        // Nothing below works without the engine context: stop, say so and quit.
        QUARN_CHECK(didInitialize && isRmlActive());
        const juce::String message = "The user interface could not be set up.";
        quarn::debug::logCritical("{}", message.toStdString());
        if (claimSetupFailure())
            reportSetupFailure(message);
        return;
    }
    // The binder is made before the documents, because reloadDocuments calls on it both before and
    // after loading them.
    m_controllerContext->makeProductsServiceDataBinder(m_rmlContext);
    reloadDocuments();
    // Size and scale are read anew at each vertical blank, so a resize or another display reaches
    // the frame step without attaching again.
    vblankAttachment = std::make_unique<juce::VBlankAttachment>(
        component, [this] { updateFrame(component->getWidth(), component->getHeight(), scale); });
}

// The order matters. The interfaces are set before Rml::Initialise, the font and the context need
// the initialised library, and the own elements must be registered before a document that uses
// them is loaded. Wherever this returns false, m_rmlContext is still null, so isRmlActive answers
// false as well.
bool RmlUiOpenGlComponent::PImpl::initRml(int width, int height, float displayScale)
{
    QUARN_CHECK(juce::MessageManager::getInstance()->isThisTheMessageThread());
    auto renderContext = quarn::gfx::makeGpuRenderContext();
    QUARN_CHECK(!renderContext->isInitialized());
    // Ownership moves to the controller context, which is asked for the pointer and the render
    // interface afterwards; asking before this call would come too early.
    m_controllerContext->initGfx(std::move(renderContext));
    m_renderContext = m_controllerContext->getRenderContext();
    QUARN_CHECK(m_renderContext != nullptr);

    systemInterface = std::make_unique<JuceAppSystemInterface>(component, options.clock);
    Rml::SetSystemInterface(systemInterface.get());
    QUARN_CHECK(m_controllerContext->getRenderInterface() != nullptr);
    Rml::SetRenderInterface(m_controllerContext->getRenderInterface());
    Rml::SetFileInterface(m_controllerContext->getFileInterface());

    if (!Rml::Initialise()) {
        QUARN_CHECK(false);
        return false;
    }
    // Set before the steps that can still fail, so that shutdownRml also shuts the library down
    // after a missing font or context.
    rmlInitialised = true;
    guiContext.renderContext = m_renderContext;
    // The same font is loaded twice: here into the render context for the program's own elements,
    // then into RmlUi for document text. A failure here leaves index 0 and set-up goes on; a
    // failure of the second load ends it.
    guiContext.font = loadQuarnGfxFont(options.fontPath, "default", fontBuffer);
    // The second argument makes this a fallback face, used for characters that a document's own
    // font lacks.
    if (!Rml::LoadFontFace(options.fontPath, true)) {
        QUARN_CHECK(false);
        return false;
    }
    // The context is measured in physical pixels: a component of 800 by 600 at scale 1.5 gets 1200
    // by 900, and one dp in the style sheets then covers 1.5 pixels.
    m_rmlContext = Rml::CreateContext(
        "app", {static_cast<int>(static_cast<float>(width) * displayScale),
                static_cast<int>(static_cast<float>(height) * displayScale)});
    if (m_rmlContext == nullptr) {
        QUARN_CHECK(false);
        return false;
    }
    m_rmlContext->SetDensityIndependentPixelRatio(displayScale);
    // Filled in before the instancers below are built with guiContext.
    guiContext.context = m_rmlContext;

    // The program's own elements and decorators.
    textEditorInstancer = std::make_unique<GenericElementInstancer<TextEditorElement>>(guiContext);
    Rml::Factory::RegisterElementInstancer("texteditor", textEditorInstancer.get());
    fillDecoratorInstancer = std::make_unique<CounterDecoratorInstancer>(guiContext, true);
    strokeDecoratorInstancer = std::make_unique<CounterDecoratorInstancer>(guiContext, false);
    Rml::Factory::RegisterDecoratorInstancer("product-counter-fill", fillDecoratorInstancer.get());
    Rml::Factory::RegisterDecoratorInstancer("product-counter-stroke", strokeDecoratorInstancer.get());
    imageElementInstancers = std::make_unique<ImageElementInstancers>();
    registerImageElements(*imageElementInstancers);

    inputAttachment = std::make_unique<RmlUiJuceSyncComponentAttachment>(*component, m_rmlContext);
    return true;
}

// Reads through RmlUi's file interface, so the path is resolved the same way as the engine's own
// files. Gives 0 when the file is empty or unreadable, or the render context does not take the
// font.
quarn::gfx::FontIndex RmlUiOpenGlComponent::PImpl::loadQuarnGfxFont(const std::string& path, const std::string& name,
                                                                    std::string& buffer) const
{
    // Cleared first, so that a failed read shows up as an empty buffer and not as the bytes of an
    // earlier font.
    buffer.clear();
    if (auto* files = Rml::GetFileInterface())
        files->LoadFile(path, buffer);
    if (buffer.empty() || m_renderContext == nullptr) {
        QUARN_CHECK(false);
        return 0;
    }
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size());
    auto font = m_renderContext->addFont(quarn::gfx::FontSource(name, bytes));
    if (!font) {
        QUARN_CHECK(false);
        return 0;
    }
    return font.value();
}

Rml::ElementDocument* RmlUiOpenGlComponent::PImpl::showDocument(std::string_view path) const
{
    QUARN_CHECK(m_rmlContext != nullptr);
    if (m_rmlContext == nullptr)
        return nullptr;
    auto* document = m_rmlContext->LoadDocument(std::string(path));
    // A loaded document stays hidden until it is shown.
    if (document != nullptr)
        document->Show();
    return document;
}

void RmlUiOpenGlComponent::PImpl::closeDocument(Rml::ElementDocument* document) const
{
    if (document == nullptr)
        return;
    QUARN_CHECK(m_rmlContext != nullptr);
    // Close only queues the document: RmlUi destroys it in a later context update or at shutdown,
    // so the context must still exist here.
    document->Close();
}

void RmlUiOpenGlComponent::PImpl::closeDocuments()
{
    // The slot is set to null before the document closes, so documents() does not hand out a
    // pointer to one that is going away.
    for (auto*& document : documents)
        closeDocument(std::exchange(document, nullptr));
}

// The binder's clearing call comes before the old documents close and its set-up call after the
// new ones are in place, so that it does not work on closed ones. A document that fails to load is
// reported and leaves its slot null; the others are still loaded, so the binder may meet null
// slots.
void RmlUiOpenGlComponent::PImpl::reloadDocuments()
{
    m_controllerContext->clearDocumentsOnProductsServiceDataBinder();
    closeDocuments();
    for (std::size_t i = 0; i < documents.size(); ++i) {
        if (documents[i] != nullptr)
            reportCheck(std::string(kDocumentMembers[i]) + " == nullptr", __LINE__);
        documents[i] = showDocument(kDocumentPaths[i]);
        if (documents[i] == nullptr) {
            reportCheck(std::string(kDocumentMembers[i]) + " != nullptr", __LINE__);
            continue;
        }
        // Set on the document element itself, so it overrides a z-index from the style sheet and
        // fixes how the seven documents stack.
        documents[i]->SetProperty(Rml::PropertyId::ZIndex, Rml::Property(kDocumentZIndices[i], Rml::Unit::NUMBER));
    }
    m_controllerContext->setupDocumentsOnProductsServiceDataBinder();
}

// Called for every new OpenGL context, with that context active. An already initialised render
// context counts as success, so a repeated call does no harm to the outcome and sets up nothing
// twice.
quarn::Result<quarn::Nothing> RmlUiOpenGlComponent::PImpl::initRenderer() const
{
    if (m_renderContext == nullptr)
        return quarn::gfx::errors::kRenderContextNotInitialized;
    if (m_renderContext->isInitialized())
        return {};
    // The graphics library sets up its own OpenGL layer here; an error leaves it uninitialised.
    return m_renderContext->initialize();
}

// Called directly by the constructor, or through callAsync after an OpenGL failure, so both ways
// arrive on the message thread. A callback in the options replaces the message box and the
// quitting.
void RmlUiOpenGlComponent::PImpl::reportSetupFailure(const juce::String& message) const
{
    if (options.reportSetupFailure)
        options.reportSetupFailure(message);
    else
        showSetupFailureAndQuit(message);
}

// Takes things down against the order of set-up. Documents close while the context exists, and
// Rml::Shutdown runs while the interfaces and the render context are alive, because the engine
// releases its textures and geometry through them. Only then do the graphics and the system
// interface go. Callers destroy the data binder first.
void RmlUiOpenGlComponent::PImpl::shutdownRml()
{
    if (std::exchange(shutDown, true))
        return;
    QUARN_CHECK(juce::MessageManager::getInstance()->isThisTheMessageThread());
    closeDocuments();
    m_controllerContext->noteTeardownStep("documents");
    if (rmlInitialised) {
        Rml::Shutdown();
        m_controllerContext->noteTeardownStep("Rml::Shutdown");
    }
    // Dropped before shutdownGfx; from here on isReady answers false and renderOpenGL returns
    // early.
    m_renderContext = nullptr;
    m_controllerContext->shutdownGfx();
    systemInterface.reset();
    inputAttachment.reset();
    vblankAttachment.reset();
    // Rml::Shutdown has destroyed the context itself; clearing the pointer makes isRmlActive
    // false, so a late resized does nothing.
    m_rmlContext = nullptr;
    Rml::SetSystemInterface(nullptr);
    Rml::SetRenderInterface(nullptr);
    Rml::SetFileInterface(nullptr);
}

RmlUiOpenGlComponent::RmlUiOpenGlComponent(gsl::not_null<model::ControllerContext*> controllerContext)
    : RmlUiOpenGlComponent(controllerContext, Options{})
{
}

RmlUiOpenGlComponent::RmlUiOpenGlComponent(gsl::not_null<model::ControllerContext*> controllerContext, Options options)
    : m_controllerContext(controllerContext)
{
    setOpaque(false);
    // The component takes clicks itself and its children do not.
    setInterceptsMouseClicks(true, false);
    // The input attachment grabs the focus only for a component that wants it, so without this the
    // keys would not reach the documents.
    setWantsKeyboardFocus(true);

    // Eight bits per colour channel and eight for alpha, with no depth or stencil buffer.
    juce::OpenGLPixelFormat pixelFormat(8, 8, 0, 0);
    pixelFormat.multisamplingLevel = 0;
    // Version, pixel format and renderer have to be set before attachTo, since JUCE creates the
    // native context from them.
    m_openGLContext.setOpenGLVersionRequired(juce::OpenGLContext::openGL4_1);
    m_openGLContext.setPixelFormat(pixelFormat);
    // The engine draws everything; JUCE painting the component would hold the message thread
    // through each replay (its message lock), and frames slower than the vertical blank would
    // then keep the window from reading input.
    m_openGLContext.setComponentPaintingEnabled(false);
    m_openGLContext.setContinuousRepainting(false);
    m_openGLContext.setRenderer(this);
    m_openGLContext.attachTo(*this);

    m_pimpl = std::make_unique<PImpl>(controllerContext, this, std::move(options));
    m_pimpl->self = this;
}

RmlUiOpenGlComponent::~RmlUiOpenGlComponent()
{
    // Detaching comes first, while m_pimpl is alive: if a context was created, JUCE calls
    // openGLContextClosing during this call, which uses it.
    m_openGLContext.detach();
    // A component that never had an OpenGL context (never shown) tears down here.
    if (!m_pimpl->shutDown) {
        m_controllerContext->destroyProductsServiceDataBinder();
        m_pimpl->shutdownRml();
    }
}

void RmlUiOpenGlComponent::resized()
{
    // JUCE may call this while the constructor is still running, before m_pimpl is assigned, or
    // after the engine failed to start.
    if (!m_pimpl || !m_pimpl->isRmlActive())
        return;
    // Makes an update due at once, so that the step below lays out the new size without waiting
    // for the next vertical blank.
    m_pimpl->m_rmlContext->RequestNextUpdate(0);
    stepFrame();
}

void RmlUiOpenGlComponent::stepFrame()
{
    m_pimpl->updateFrame(getWidth(), getHeight(), m_pimpl->scale);
}

void RmlUiOpenGlComponent::newOpenGLContextCreated()
{
    QUARN_CHECK(juce::OpenGLHelpers::isContextActive());
    const auto started = m_pimpl->initRenderer();
    // Success returns before the claim is tried, so the one report stays available for a real
    // failure.
    if (started || !m_pimpl->claimSetupFailure())
        return;
    // Nothing can be drawn (an OpenGL context below 4.1, say): the window would stay black, so
    // the message thread says why and quits, as for an engine that cannot be set up.
    const auto reason = started.error().message();
    const auto message = "The user interface could not be set up: "
                         + juce::String::fromUTF8(reason.data(), static_cast<int>(reason.size())) + ".";
    quarn::debug::logCritical("{}", message.toStdString());
    // The component can be deleted before the message runs; the SafePointer is null by then and
    // the report is dropped.
    juce::MessageManager::callAsync([self = m_pimpl->self, message] {
        if (self != nullptr)
            self->m_pimpl->reportSetupFailure(message);
    });
}

void RmlUiOpenGlComponent::renderOpenGL()
{
    QUARN_CHECK(juce::OpenGLHelpers::isContextActive());
    // Read for each frame, as moving the window to another display can change it; the next
    // updateFrame picks it up.
    m_pimpl->scale = static_cast<float>(m_openGLContext.getRenderingScale());
    GLint viewport[4] = {};
    // JUCE has set the viewport to the context's physical pixels, so the size comes from there and
    // not from the component, which belongs to the message thread.
    juce::gl::glGetIntegerv(juce::gl::GL_VIEWPORT, viewport);
    auto* renderContext = m_pimpl->m_renderContext;
    // Null when the engine has been shut down.
    if (renderContext == nullptr)
        return;
    (void)renderContext->renderToFramebuffer(quarn::gfx::SizeI{viewport[2], viewport[3]});
    // Runs on the OpenGL thread, and also when drawing returned an error, since that result is
    // discarded.
    if (m_pimpl->options.frameRendered)
        m_pimpl->options.frameRendered(viewport[2], viewport[3]);
}

void RmlUiOpenGlComponent::openGLContextClosing()
{
    QUARN_CHECK(juce::OpenGLHelpers::isContextActive());
    // The binder was made from the RmlUi context, so it goes before shutdownRml destroys that. The
    // OpenGL context is still active here, which releasing its resources requires.
    m_controllerContext->destroyProductsServiceDataBinder();
    m_pimpl->shutdownRml();
}

bool RmlUiOpenGlComponent::isRmlActive() const
{
    return m_pimpl->isRmlActive();
}

Rml::Context* RmlUiOpenGlComponent::rmlContext() const
{
    return m_pimpl->m_rmlContext;
}

std::array<Rml::ElementDocument*, 7> RmlUiOpenGlComponent::documents() const
{
    // A copy of the slots; its pointers go stale at the next reloadDocuments or at shutdown, and a
    // slot is null where loading failed.
    return m_pimpl->documents;
}

void RmlUiOpenGlComponent::reloadDocuments()
{
    m_pimpl->reloadDocuments();
}

void showSetupFailureAndQuit(const juce::String& message)
{
    // The status holds however the application ends from here; it ends when the message has been
    // dismissed (quitting at once would take the box away before it could be read).
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->setApplicationReturnValue(1);
    juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Tovlin", message, nullptr,
                                                juce::ModalCallbackFunction::create([](int) {
                                                    // Asked again because the application may have gone
                                                    // while the box was open; without an application
                                                    // object there is nothing to quit.
                                                    if (juce::JUCEApplicationBase::getInstance() != nullptr)
                                                        juce::JUCEApplicationBase::quit();
                                                }));
}

} // namespace velk::util::rml
