#pragma once

#include "Rml/Types.h"

// The font engine the text module lays text out with: the built-in FreeType engine, or one a test
// installs with SetFontEngineInterface (fixed metrics). Its operations arrive with text layout.

namespace Rml {

class FontEngineInterface {
public:
    virtual ~FontEngineInterface();
};

} // namespace Rml
