#pragma once

// The document engine's public interface: the global calls below, and every type they use.
#include "Rml/Animation.h"
#include "Rml/Box.h"
#include "Rml/Colour.h"
#include "Rml/ComputedValues.h"
#include "Rml/Context.h"
#include "Rml/DataModelConstructor.h"
#include "Rml/DataModelHandle.h"
#include "Rml/DataTypeRegister.h"
#include "Rml/DataVariable.h"
#include "Rml/Decorator.h"
#include "Rml/DecoratorInstancer.h"
#include "Rml/Element.h"
#include "Rml/ElementDocument.h"
#include "Rml/ElementInstancer.h"
#include "Rml/ElementScroll.h"
#include "Rml/Event.h"
#include "Rml/EventIds.h"
#include "Rml/EventListener.h"
#include "Rml/Factory.h"
#include "Rml/FileInterface.h"
#include "Rml/Geometry.h"
#include "Rml/Input.h"
#include "Rml/Log.h"
#include "Rml/Markup.h"
#include "Rml/Matrix4.h"
#include "Rml/Mesh.h"
#include "Rml/MeshUtilities.h"
#include "Rml/ObserverPtr.h"
#include "Rml/Property.h"
#include "Rml/PropertyDefinition.h"
#include "Rml/PropertyDictionary.h"
#include "Rml/PropertyIdSet.h"
#include "Rml/PropertyIds.h"
#include "Rml/Rectangle.h"
#include "Rml/RenderInterface.h"
#include "Rml/RenderManager.h"
#include "Rml/StyleSheet.h"
#include "Rml/StyleSheetSpecification.h"
#include "Rml/StyleTypes.h"
#include "Rml/SystemInterface.h"
#include "Rml/Texture.h"
#include "Rml/Transform.h"
#include "Rml/Tween.h"
#include "Rml/TypeConverter.h"
#include "Rml/Types.h"
#include "Rml/Unit.h"
#include "Rml/Variant.h"
#include "Rml/Vector2.h"

namespace Rml {

/** Installs the interfaces (before Initialise). None is owned: each must outlive Shutdown. */
void SetSystemInterface(SystemInterface* system_interface);
SystemInterface* GetSystemInterface();
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();
void SetFileInterface(FileInterface* file_interface);
FileInterface* GetFileInterface();
/** Replaces the font engine (tests install fixed metrics); null restores the built-in one. */
void SetFontEngineInterface(FontEngineInterface* font_interface);
FontEngineInterface* GetFontEngineInterface();

/** Starts the engine; false (with a message) when no file interface is installed or a part of the
    engine fails to start. Calling it again while running returns true and does nothing. */
bool Initialise();
/** Destroys the contexts with their documents and data models, then releases the textures and the
    fonts. The interfaces and instancers stay installed but are no longer used. */
void Shutdown();

/** A new context of that size drawing through `render_interface` (or the installed one); null when
    the name is taken, there is no render interface, or the engine is not initialised. */
Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface = nullptr);

/** Loads a font file through the file interface. A fallback face serves code points the chosen
    face lacks; Style::FontWeight::Auto takes the weight from the file. */
bool LoadFontFace(const String& file_path, bool fallback_face = false,
                  Style::FontWeight weight = Style::FontWeight::Auto);

/** Releases the textures loaded for `source` (as joined) through `render_interface` (or every
    context's); the next use loads them again. False when none was held, or after Shutdown. */
bool ReleaseTexture(const String& source, RenderInterface* render_interface = nullptr);

} // namespace Rml
