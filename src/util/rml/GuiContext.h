#pragma once

#include "gfx/Handles.h"

namespace Rml {
class Context;
}

namespace quarn::gfx {
class RenderContext;
}

namespace velk::util::rml {

/** The engine context "app", the render context and the font "default", copied into the
    program's own instancers and elements. */
struct GuiContext {
    Rml::Context* context = nullptr;
    quarn::gfx::RenderContext* renderContext = nullptr;
    quarn::gfx::FontIndex font = 0;
};

} // namespace velk::util::rml
