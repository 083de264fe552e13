/*
 * Routes font work to one engine, looked up again on each call, so an engine installed later
 * serves the next call.
 */
#include "core/Globals.h"
#include "text/FontEngineFreeType.h"
#include "text/FontEngineInterface.h"

#include "Rml/Core.h"

namespace Rml {

FontEngineInterface::~FontEngineInterface() = default;

namespace Detail {

namespace {

/** The engine's own font engine, used while none is installed. */
FreeTypeFontEngine& BuiltInFontEngine()
{
    // Constructed on the first call that finds no engine installed.
    static FreeTypeFontEngine engine;
    return engine;
}

} // namespace

FontEngineInterface& GetFontEngine()
{
    FontEngineInterface* installed = GetFontEngineInterface();
    return installed ? *installed : BuiltInFontEngine();
}

} // namespace Detail

bool LoadFontFace(const String& file_path, bool fallback_face, Style::FontWeight weight)
{
    // Checked before GetFontEngine, so a call made too early does not construct the built-in
    // engine.
    if (!Detail::IsInitialised()) {
        Log::Message(Log::LT_ERROR, "LoadFontFace('%s'): the engine is not initialised.", file_path.c_str());
        return false;
    }
    return Detail::GetFontEngine().LoadFontFace(file_path, fallback_face, weight);
}

} // namespace Rml
