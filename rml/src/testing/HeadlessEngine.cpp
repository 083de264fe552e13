#include "testing/HeadlessEngine.h"

#include "dom/ContextData.h"

#include "Rml/Core.h"
#include "Rml/Debug.h"

#include <cstdlib>
#include <sstream>

namespace Rml::Testing {

HeadlessEngine::HeadlessEngine() : HeadlessEngine(Options()) {}

HeadlessEngine::HeadlessEngine(Options options)
{
    if (GetFileInterface()) {
        // Another engine (or the program) holds the globals: two would trample each other.
        Log::Message(Log::LT_ERROR, "HeadlessEngine: the engine is in use already.");
        std::abort();
    }
    SetSystemInterface(&m_system);
    SetFileInterface(options.files ? options.files : &m_files);
    SetRenderInterface(&m_render);
    m_running = Initialise();
    m_context = m_running ? CreateContext("main", options.dimensions) : nullptr;
    if (!m_context) {
        Log::Message(Log::LT_ERROR, "HeadlessEngine: the engine did not start.");
        std::abort();
    }
}

HeadlessEngine::~HeadlessEngine()
{
    Shutdown();
}

ElementDocument* HeadlessEngine::Load(const String& rml, const String& source_url)
{
    ElementDocument* document = m_context->LoadDocumentFromMemory(rml, source_url);
    if (document)
        document->Show();
    return document;
}

ElementDocument* HeadlessEngine::LoadFile(const String& path)
{
    ElementDocument* document = m_context->LoadDocument(path);
    if (document)
        document->Show();
    return document;
}

void HeadlessEngine::Step(double seconds)
{
    m_system.Advance(seconds);
    m_context->Update();
}

namespace {

/** What `dump` writes for each shown document of the context, in load order. */
String DumpShownDocuments(Context& context, void (*dump)(const Element&, std::ostream&))
{
    std::ostringstream out;
    for (ElementDocument* document : Detail::GetDocuments(context)) {
        if (Detail::GetDocumentData(*document)->shown)
            dump(*document, out);
    }
    return out.str();
}

} // namespace

String HeadlessEngine::Dump()
{
    return DumpShownDocuments(*m_context, &Debug::DumpTree);
}

String HeadlessEngine::DumpStyle()
{
    return DumpShownDocuments(*m_context, &Debug::DumpStyle);
}

String HeadlessEngine::Shutdown()
{
    if (!m_running)
        return {};
    Rml::Shutdown();
    m_running = false;
    m_context = nullptr;
    SetRenderInterface(nullptr);
    SetFileInterface(nullptr);
    SetSystemInterface(nullptr);
    return m_render.LeakReport();
}

} // namespace Rml::Testing
