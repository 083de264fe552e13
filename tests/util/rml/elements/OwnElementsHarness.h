#pragma once

#include "gfx/RenderContext.h"
#include "testing/HeadlessEngine.h"
#include "util/rml/FileInterface.h"
#include "util/rml/ResourceControllerRmlUiRenderInterface.h"
#include "util/rml/UiTestSupport.h"

#include <memory>
#include <optional>
#include <string>

namespace velk::util::rml::test {

/** The engine headless with the program's own elements and decorators registered as the host
    registers them, the compiled-in resources as files, Inter through FreeType, drawing through
    the program's render interface over `context` (never put on the GPU). Run-time files are added
    under "test://" names. */
class OwnElementsHarness {
public:
    explicit OwnElementsHarness(quarn::gfx::RenderContext& context, quarn::gfx::FontIndex font = 0)
        : m_interface(context, {}), m_engine(options())
    {
        m_instancers.emplace(GuiContext{&m_engine.GetContext(), &context, font});
    }

    void addFile(const std::string& name, std::string bytes) { m_files.store().addResource(std::move(bytes), name); }

    Rml::Testing::HeadlessEngine& engine() { return m_engine; }
    Rml::Testing::ManualClockSystem& system() { return m_engine.System(); }
    Rml::Context& context() { return m_engine.GetContext(); }
    FileInterface& files() { return m_files; }

    /** Loads and shows the document, then runs one update. */
    Rml::ElementDocument* load(const std::string& rml)
    {
        Rml::ElementDocument* document = m_engine.Load(rml);
        m_engine.Step(0);
        return document;
    }

private:
    Rml::Testing::HeadlessEngine::Options options()
    {
        Rml::Testing::HeadlessEngine::Options result;
        result.files = &m_files;
        result.font_file = "fonts/inter.ttf";
        result.render_interface = &m_interface;
        return result;
    }

    FileInterface m_files;
    bool m_filesRegistered = (registerEmbeddedResources(m_files), true); // before the engine starts
    ResourceControllerRmlUiRenderInterface m_interface;
    std::optional<OwnInstancers> m_instancers; // outlive the engine's shutdown
    Rml::Testing::HeadlessEngine m_engine;
};

} // namespace velk::util::rml::test
