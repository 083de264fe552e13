#pragma once

#include "Rml/Types.h"

// The engine's modules start and stop through this registry, so that the core's Initialise and
// Shutdown reach modules it does not link against. A module with global state registers itself
// from a static object in its own Module.cpp:
//
//     const bool kRegistered = Rml::Detail::RegisterModule(
//         {Rml::Detail::ModuleId::kPaint, &InitialisePaint, &ShutdownPaint, Rml::Detail::ShutdownOrder::kTextures});
//
// The modules' libraries are linked whole (CMake's WHOLE_ARCHIVE), so those objects always exist.

namespace Rml::Detail {

/** The modules in the order they depend on each other; Initialise starts them in this order. */
enum class ModuleId {
    kCore,
    kDom,
    kParse,
    kStyle,
    kText,
    kLayout,
    kPaint,
    kInput,
    kControls,
    kAnim,
    kData,
    kCount
};

/** When a module stops during Shutdown: contexts (with their documents and data models) first,
    then textures, then fonts, then the registries. */
enum class ShutdownOrder { kContexts = 100, kTextures = 200, kFonts = 300, kRegistries = 900 };

struct Module {
    ModuleId id = ModuleId::kCore;
    /** Null for nothing to do; false stops Initialise. */
    bool (*initialise)() = nullptr;
    void (*shutdown)() = nullptr;
    ShutdownOrder shutdown_order = ShutdownOrder::kRegistries;
};

/** The modules of one engine; Initialise and Shutdown use the process-wide one. */
class ModuleRegistry {
public:
    /** False when a module of that id is registered already. */
    bool Register(const Module& module);
    /** Starts the modules in id order; when one fails, the ones already started are stopped (in
        shutdown order) and false is returned. */
    bool InitialiseAll();
    /** Stops the started modules by shutdown order (ties: reverse id order). */
    void ShutdownAll();

private:
    Vector<Module> m_modules;
    Vector<ModuleId> m_started;
};

ModuleRegistry& GlobalModules();
/** Registers with the process-wide registry; for static registration objects. */
bool RegisterModule(const Module& module);

} // namespace Rml::Detail
