#pragma once

#include "testing/ManualClockSystem.h"
#include "testing/MemoryFileInterface.h"
#include "testing/RecordingRenderInterface.h"
#include "text/FontEngineFixed.h"

#include "Rml/Context.h"
#include "Rml/ElementDocument.h"

namespace Rml::Testing {

/** The whole engine without a window: installs a manual clock, in-memory files (or the given file
    interface), a recording render interface and fixed font metrics, initialises the engine and
    makes one context.
    The engine's globals allow one HeadlessEngine at a time; its destructor shuts the engine down
    and uninstalls the interfaces. A leak the render interface reports at shutdown fails the
    process when nobody asked for the report (Shutdown returns it). */
class HeadlessEngine {
public:
    struct Options {
        Vector2i dimensions{1200, 900};
        /** Files to read instead of Files() (rml_dump reads from disk); not owned. */
        FileInterface* files = nullptr;
        /** A font file (read through the files) to lay text out and draw it with, through the
            engine's own FreeType engine as the fallback face; empty: fixed metrics. */
        String font_file;
        /** The render interface to draw with instead of Render() (the program's, in its tests);
            not owned. Render() then records nothing and Shutdown reports no leaks of it. */
        RenderInterface* render_interface = nullptr;
    };

    HeadlessEngine();
    explicit HeadlessEngine(Options options);
    ~HeadlessEngine();
    HeadlessEngine(const HeadlessEngine&) = delete;
    HeadlessEngine& operator=(const HeadlessEngine&) = delete;

    ManualClockSystem& System() { return m_system; }
    MemoryFileInterface& Files() { return m_files; }
    RecordingRenderInterface& Render() { return m_render; }
    /** The context "main"; valid until Shutdown. */
    Context& GetContext() { return *m_context; }

    /** Loads a document from markup and shows it; null when it does not load. */
    ElementDocument* Load(const String& rml, const String& source_url = "test.rml");
    /** Loads a document through the file interface and shows it; null when it does not load. */
    ElementDocument* LoadFile(const String& path);
    /** Advances the clock by `seconds`, then runs Context::Update. */
    void Step(double seconds);
    /** Moves the mouse to the element's border-box centre (last layout), presses and releases the
        left button. */
    void Click(Element& element);
    /** Sends the text to the focus element as text input. */
    void Type(const String& text);
    /** The element trees of the shown documents, in load order (Debug::DumpTree). */
    String Dump();
    /** The computed style of the shown documents, in load order (Debug::DumpStyle). */
    String DumpStyle();
    /** The layout of the shown documents, in load order, after one header line (Debug::DumpLayout). */
    String DumpLayout();

    /** The render interface's calls of one Context::Render, one line each. */
    String DumpDraw();

    /** Shuts the engine down; returns the render interface's leak report ("" when clean). */
    String Shutdown();

private:
    ManualClockSystem m_system;
    MemoryFileInterface m_files;
    RecordingRenderInterface m_render;
    FixedMetricsFontEngine m_fonts;
    Context* m_context = nullptr;
    bool m_running = false;
};

/** The context a document wants its dumps made in, from a comment in it such as
    `<!-- rml-dump ctx=400x300 dp=1.5 -->` (golden fixtures carry one); what the comment leaves out,
    or a document without one, keeps the defaults. */
struct DumpSettings {
    Vector2i dimensions{1200, 900};
    float dp_ratio = 1.f;
};
DumpSettings ReadDumpSettings(std::string_view rml);

} // namespace Rml::Testing
