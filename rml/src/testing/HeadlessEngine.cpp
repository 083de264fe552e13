/*
 * Starts the engine on interfaces made for tests, drives its one context and turns the result into
 * text. The constructor installs the interfaces, initialises and makes the context, and aborts the
 * process when that fails, so the other methods use m_context without a check. Shutdown sets that
 * pointer to null, so nothing that goes through the context may be called after it. Load, Step,
 * Click and Type change the state; the tree, style and layout dumps read the shown documents, and
 * the draw dump reads the log of m_render.
 */
#include "testing/HeadlessEngine.h"
#include "testing/Input.h"

#include "dom/ContextData.h"

#include "Rml/Core.h"
#include "Rml/Debug.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace Rml::Testing {

HeadlessEngine::HeadlessEngine() : HeadlessEngine(Options()) {}

HeadlessEngine::HeadlessEngine(Options options)
{
    // The file interface stands for all the globals here: Shutdown sets it back to null, which
    // lets the next engine start.
    if (GetFileInterface()) {
        // Another engine (or the program) holds the globals: two would trample each other.
        Log::Message(Log::LT_ERROR, "HeadlessEngine: the engine is in use already.");
        std::abort();
    }
    SetSystemInterface(&m_system);
    SetFileInterface(options.files ? options.files : &m_files);
    SetRenderInterface(options.render_interface ? options.render_interface : &m_render);
    // Null leaves the engine to its own FreeType font engine, so the fixed metrics serve only when
    // no font file is given.
    SetFontEngineInterface(options.font_file.empty() ? &m_fonts : nullptr);
    m_running = Initialise();
    m_context = m_running ? CreateContext("main", options.dimensions) : nullptr;
    if (m_context && !options.font_file.empty())
        LoadFontFace(options.font_file, true); // a failure is a logged warning; text takes no room
    // Catches a failed Initialise as well as a failed CreateContext, since the pointer is null in
    // both cases.
    if (!m_context) {
        Log::Message(Log::LT_ERROR, "HeadlessEngine: the engine did not start.");
        std::abort();
    }
}

HeadlessEngine::~HeadlessEngine()
{
    // Read before Shutdown clears it. After an earlier Shutdown by the test this is false, and the
    // report that call returned is not judged again.
    const bool running = m_running;
    const String leaks = Shutdown();
    if (running && !leaks.empty()) {
        std::fprintf(stderr, "HeadlessEngine: the render interface reports leaks at shutdown:\n%s", leaks.c_str());
        std::abort();
    }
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
    // The clock moves first, so the update already sees the new time.
    m_system.Advance(seconds);
    m_context->Update();
}

void HeadlessEngine::Click(Element& element)
{
    Testing::Click(element);
}

void HeadlessEngine::Type(const String& text)
{
    m_context->ProcessTextInput(text);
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

String HeadlessEngine::DumpDraw()
{
    // Limits the log to the one Render below; lines recorded earlier are lost to the test as well.
    m_render.ClearLog();
    m_context->Render();
    String out;
    for (const String& line : m_render.Log())
        out += line + "\n";
    return out;
}

String HeadlessEngine::DumpStyle()
{
    return DumpShownDocuments(*m_context, &Debug::DumpStyle);
}

String HeadlessEngine::DumpLayout()
{
    std::ostringstream out;
    Debug::DumpOptions options;
    for (ElementDocument* document : Detail::GetDocuments(*m_context)) {
        if (Detail::GetDocumentData(*document)->shown) {
            Debug::DumpLayout(*document, out, options);
            // Only the first shown document gets the header line.
            options.header = false;
        }
    }
    return out.str();
}

DumpSettings ReadDumpSettings(std::string_view rml)
{
    DumpSettings settings;
    const std::size_t start = rml.find("<!-- rml-dump ");
    if (start == std::string_view::npos)
        return settings;
    // The marker is 14 characters long. Without a closing "-->" the count becomes huge and substr
    // takes the rest of the text.
    std::istringstream words(String(rml.substr(start + 14, rml.find("-->", start) - start - 14)));
    String word;
    while (words >> word) {
        int width = 0, height = 0;
        float ratio = 0.f;
        char by = 0;
        // A word without "=" is read whole, as npos + 1 wraps to 0, but then neither prefix below
        // matches. "ctx=400x300" reads as 400, x, 300; a zero, negative or unreadable value keeps
        // the setting as it was.
        std::istringstream value(word.substr(word.find('=') + 1));
        if (word.starts_with("ctx=") && value >> width >> by >> height && by == 'x' && width > 0 && height > 0)
            settings.dimensions = {width, height};
        else if (word.starts_with("dp=") && value >> ratio && ratio > 0.f)
            settings.dp_ratio = ratio;
    }
    return settings;
}

String HeadlessEngine::Shutdown()
{
    if (!m_running)
        return {};
    // The engine goes first, while the interfaces are still there for what it releases; the leak
    // report is read last for the same reason.
    Rml::Shutdown();
    m_running = false;
    m_context = nullptr;
    SetFontEngineInterface(nullptr);
    SetRenderInterface(nullptr);
    SetFileInterface(nullptr);
    SetSystemInterface(nullptr);
    return m_render.LeakReport();
}

} // namespace Rml::Testing
