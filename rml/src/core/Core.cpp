/*
 * Holds the installed interfaces and the engine's started state, and runs its modules. Modules
 * enter one registry through RegisterModule; Initialise starts them and Shutdown stops those that
 * started. A file interface has to be installed before Initialise, which fails without one.
 * Interface pointers are stored as given and not deleted here, so whoever installs them keeps
 * ownership.
 */
#include "core/Globals.h"
#include "core/Modules.h"

#include "Rml/Core.h"

#include <algorithm>

namespace Rml {

namespace {

struct Globals {
    SystemInterface* systemInterface = nullptr;
    RenderInterface* renderInterface = nullptr;
    FileInterface* fileInterface = nullptr;
    FontEngineInterface* fontEngineInterface = nullptr;
    bool initialised = false;
};

Globals& GetGlobals()
{
    static Globals globals;
    return globals;
}

/** Serves messages, time and path joining while no system interface is installed. */
SystemInterface& DefaultSystemInterface()
{
    static SystemInterface defaults;
    return defaults;
}

} // namespace

void SetSystemInterface(SystemInterface* system_interface)
{
    GetGlobals().systemInterface = system_interface;
}

SystemInterface* GetSystemInterface()
{
    SystemInterface* installed = GetGlobals().systemInterface;
    return installed ? installed : &DefaultSystemInterface();
}

void SetRenderInterface(RenderInterface* render_interface)
{
    GetGlobals().renderInterface = render_interface;
}

RenderInterface* GetRenderInterface()
{
    return GetGlobals().renderInterface;
}

void SetFileInterface(FileInterface* file_interface)
{
    GetGlobals().fileInterface = file_interface;
}

FileInterface* GetFileInterface()
{
    return GetGlobals().fileInterface;
}

void SetFontEngineInterface(FontEngineInterface* font_interface)
{
    GetGlobals().fontEngineInterface = font_interface;
}

FontEngineInterface* GetFontEngineInterface()
{
    return GetGlobals().fontEngineInterface;
}

bool Initialise()
{
    Globals& globals = GetGlobals();
    // A repeated call succeeds without starting the modules a second time.
    if (globals.initialised)
        return true;
    if (!globals.fileInterface) {
        Log::Message(Log::LT_ERROR, "Initialise: no file interface is installed (SetFileInterface).");
        return false;
    }
    if (!Detail::GlobalModules().InitialiseAll()) {
        Log::Message(Log::LT_ERROR, "Initialise: a part of the engine failed to start.");
        return false;
    }
    globals.initialised = true;
    return true;
}

void Shutdown()
{
    Globals& globals = GetGlobals();
    if (!globals.initialised)
        return;
    // Modules stop while the factories are still filled, so their shutdown functions can still
    // look up instancers. The interface pointers stay installed, so a later Initialise finds them
    // again.
    Detail::GlobalModules().ShutdownAll();
    Detail::ClearFactories();
    globals.initialised = false;
}

namespace Detail {

bool IsInitialised()
{
    return GetGlobals().initialised;
}

bool ModuleRegistry::Register(const Module& module)
{
    // The first module registered under an id wins; a later one is refused.
    const bool taken =
        std::ranges::any_of(m_modules, [&](const Module& registered) { return registered.id == module.id; });
    if (taken)
        return false;
    m_modules.push_back(module);
    return true;
}

bool ModuleRegistry::InitialiseAll()
{
    // Registration order follows static initialisation, which C++ leaves open between source
    // files. Sorting a copy by id makes the start order the same in each build.
    Vector<Module> ordered = m_modules;
    std::ranges::sort(ordered, {}, [](const Module& module) { return int(module.id); });
    for (const Module& module : ordered) {
        if (module.initialise && !module.initialise()) {
            // The failing module is not in m_started yet, so its own shutdown is not called: an
            // initialise that returns false must undo its partial work itself. The modules before
            // it are stopped.
            ShutdownAll();
            return false;
        }
        m_started.push_back(module.id);
    }
    return true;
}

void ModuleRegistry::ShutdownAll()
{
    Vector<Module> started;
    for (const Module& module : m_modules) {
        if (std::ranges::find(m_started, module.id) != m_started.end())
            started.push_back(module);
    }
    // Lower shutdown_order goes first; within one order, ids run backwards, so modules started as
    // 1, 2, 3 stop as 3, 2, 1.
    std::ranges::sort(started, [](const Module& a, const Module& b) {
        if (a.shutdown_order != b.shutdown_order)
            return int(a.shutdown_order) < int(b.shutdown_order);
        return int(a.id) > int(b.id);
    });
    // Emptied before the calls, so a ShutdownAll reached from a module's shutdown finds nothing
    // left to stop.
    m_started.clear();
    for (const Module& module : started) {
        if (module.shutdown)
            module.shutdown();
    }
}

ModuleRegistry& GlobalModules()
{
    // Built on first use, since static initialisers in other files register modules, possibly
    // before this file's own statics are ready.
    static ModuleRegistry registry;
    return registry;
}

bool RegisterModule(const Module& module)
{
    return GlobalModules().Register(module);
}

} // namespace Detail
} // namespace Rml
