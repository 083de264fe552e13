#pragma once

#include <Rml/Element.h>
#include <Rml/ElementInstancer.h>
#include <Rml/Geometry.h>
#include <Rml/Rectangle.h>
#include <Rml/Texture.h>

#include <memory>

namespace velk::util::rml {

/** The program's "img": a texture from "src" (resolved against the document), or a sprite of the
    document's style sheet when "sprite" is set, optionally cut to "rect" ("x y width height").
    Takes the texture's size unless "width" or "height" say otherwise, and takes the real image's
    size once a remote thumbnail's placeholder is replaced. */
class ElementImage : public Rml::Element {
public:
    explicit ElementImage(const Rml::String& tag);
    ~ElementImage() override;

    bool GetIntrinsicDimensions(Rml::Vector2f& dimensions, float& ratio) override;

protected:
    void OnUpdate() override;
    void OnRender() override;
    void OnResize() override;
    void OnDpRatioChange() override;
    void OnStyleSheetChange() override;
    void OnAttributeChange(const Rml::ElementAttributes& changed_attributes) override;
    void OnPropertyChange(const Rml::PropertyIdSet& changed_properties) override;
    void OnChildAdd(Rml::Element* child) override;

private:
    enum class RectSource { kNone = 0, kAttribute = 1, kSprite = 2 };

    void loadTexture();
    void readRectAttribute();
    void generateGeometry();

    Rml::Texture m_texture;
    Rml::Vector2i m_textureDimensions;
    Rml::Vector2f m_dimensions{-1.0f, -1.0f};
    float m_dimensionsScale = 1.0f;
    Rml::Rectanglef m_rect;
    RectSource m_rectSource = RectSource::kNone;
    Rml::Geometry m_geometry;
    bool m_textureDirty = true;
    bool m_geometryDirty = false;
};

/** The program's "svg": the SVG file of "src" (resolved against the document) drawn as vectors at
    its on-screen size through a vector canvas of the render interface's render context; a file
    that is a raster image instead (PNG, JPEG, WebP, ...; remote partner logos may be either) is
    drawn smoothed, one unit a pixel. "object-fit" fill stretches it over the content box, contain
    keeps its aspect, centred. A file that cannot be read or decoded, or that declares no positive
    size, is logged and draws nothing; the element keeps the size of its last good picture. */
class RmlUiElementSvg : public Rml::Element {
public:
    explicit RmlUiElementSvg(const Rml::String& tag);
    ~RmlUiElementSvg() override;

    bool GetIntrinsicDimensions(Rml::Vector2f& dimensions, float& ratio) override;

protected:
    void OnUpdate() override;
    void OnRender() override;
    void OnResize() override;
    void OnDpRatioChange() override;
    void OnAttributeChange(const Rml::ElementAttributes& changed_attributes) override;
    void OnPropertyChange(const Rml::PropertyIdSet& changed_properties) override;

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> m_pimpl;
    Rml::PropertyId m_objectFitId;
};

/** The instancers of "svg" and "img"; they must outlive the engine's shutdown. */
struct ImageElementInstancers {
    Rml::ElementInstancerGeneric<RmlUiElementSvg> svg;
    Rml::ElementInstancerGeneric<ElementImage> img;
};

/** Registers the instancers ("svg", then "img", replacing the engine's own) and the property
    "object-fit" (fill or contain, default fill, not inherited, forcing layout). After
    `Rml::Initialise`. */
void registerImageElements(ImageElementInstancers& instancers);

} // namespace velk::util::rml
