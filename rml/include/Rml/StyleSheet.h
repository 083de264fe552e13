#pragma once

#include "Rml/Rectangle.h"
#include "Rml/Texture.h"
#include "Rml/Types.h"

namespace Rml {

namespace Detail {
struct StyleSheetData;
struct StyleSheetAccess;
}

/** A sprite sheet: one texture holding named sprites. The engine supports no sprite sheets, so none
    exists; the type is here for elements that look sprites up. */
struct Spritesheet {
    String name;
    String image_source;
    float display_scale = 1.f;
    Texture texture;
};

/** A named rectangle of a sprite sheet's texture. */
struct Sprite {
    Rectanglef rectangle;
    const Spritesheet* sprite_sheet = nullptr;
};

/** The combined style sheet of a document: its rules and @keyframes. */
class StyleSheet {
public:
    StyleSheet();
    ~StyleSheet();
    StyleSheet(const StyleSheet&) = delete;
    StyleSheet& operator=(const StyleSheet&) = delete;

    /** Always null: the engine has no sprite sheets. */
    const Sprite* GetSprite(const String& name) const;

private:
    friend struct Detail::StyleSheetAccess;

    UniquePtr<Detail::StyleSheetData> m_data;
};

} // namespace Rml
