/*
 * Draws pictures in user interface documents by two routes: the img element turns a texture or
 * sprite into a textured quad, and the svg element reads its picture itself and draws it through a
 * vector canvas. Both load late. A changed source attribute sets a dirty flag and asks for layout,
 * layout calls GetIntrinsicDimensions, and that call loads the source before it answers with a
 * size. Rendering uses what was loaded and reads no source itself. registerImageElements has to
 * run before svg elements are made, because their constructor looks up the object-fit property.
 */
#include "util/rml/ImageElements.h"

#include "gfx/Color.h"
#include "gfx/RenderContext.h"
#include "gfx/SvgDocument.h"
#include "gfx/VectorCanvas.h"
#include "gfx/VectorPaint.h"
#include "util/rml/ElementAttributes.h"
#include "util/rml/ImageDecoding.h"
#include "util/rml/ResourceControllerRmlUiRenderInterface.h"

#include <Rml/Context.h>
#include <Rml/Core.h>
#include <Rml/ElementDocument.h>
#include <Rml/Factory.h>
#include <Rml/FileInterface.h>
#include <Rml/Log.h>
#include <Rml/Mesh.h>
#include <Rml/MeshUtilities.h>
#include <Rml/RenderManager.h>
#include <Rml/StyleSheet.h>
#include <Rml/StyleSheetSpecification.h>
#include <Rml/SystemInterface.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>
#include <sstream>
#include <string_view>
#include <variant>
#include <vector>

namespace velk::util::rml {

namespace {

// Halves round away from zero, so 10.5 becomes 11. Positions and sizes both pass through here,
// which puts a picture's edges on whole pixels.
Rml::Vector2f rounded(Rml::Vector2f value)
{
    return {std::round(value.x), std::round(value.y)};
}

float densityRatio(const Rml::Element& element)
{
    const Rml::Context* context = element.GetContext();
    return context != nullptr ? context->GetDensityIndependentPixelRatio() : 1.0f;
}

/** The dimension from the attribute when it exists (-1 when it is not a number), else `otherwise`. */
float attributeDimension(const Rml::Element& element, const char* name, float otherwise)
{
    const Rml::Variant* value = element.GetAttribute(name);
    if (value == nullptr)
        return otherwise;
    return value->Get<float>(-1.0f);
}

} // namespace

// ----------------------------------------------------------------------------------------------
// ElementImage

ElementImage::ElementImage(const Rml::String& tag) : Rml::Element(tag) {}

ElementImage::~ElementImage() = default;

// Layout's question for the size, and where a dirty texture is loaded. An attribute replaces its
// own side without keeping the aspect: a 200 x 100 texture with width 50 gives 50 x 100. The scale
// applies afterwards, to attributes too, so at density 2 the answer is 100 x 200 with ratio 0.5.
bool ElementImage::GetIntrinsicDimensions(Rml::Vector2f& dimensions, float& ratio)
{
    if (m_textureDirty)
        loadTexture();
    const Rml::Vector2i textureSize = m_texture ? m_texture.GetDimensions() : Rml::Vector2i{};
    const bool fromTexture = m_rectSource == RectSource::kNone;
    m_dimensions.x = attributeDimension(*this, "width", fromTexture ? float(textureSize.x) : m_rect.Width());
    m_dimensions.y = attributeDimension(*this, "height", fromTexture ? float(textureSize.y) : m_rect.Height());
    m_dimensions = m_dimensions * m_dimensionsScale;
    dimensions = m_dimensions;
    ratio = m_dimensions.x / m_dimensions.y;
    if (!std::isfinite(ratio))
        ratio = 0.0f; // no ratio rather than a division by zero
    return true;
}

// Works out the texture, the rect in use and the scale from image to layout pixels. The sprite
// attribute wins over src, even when its name is not found. The dirty flag is cleared first, so a
// failed load is not repeated at every layout but waits for the next change that sets the flag.
void ElementImage::loadTexture()
{
    m_textureDirty = false;
    m_geometryDirty = true;
    m_dimensionsScale = 1.0f;

    const Rml::String sprite = GetAttribute<Rml::String>("sprite", "");
    if (!sprite.empty()) {
        const Rml::ElementDocument* document = GetOwnerDocument();
        const Rml::StyleSheet* sheet = document != nullptr ? document->GetStyleSheet() : nullptr;
        const Rml::Sprite* found = sheet != nullptr ? sheet->GetSprite(sprite) : nullptr;
        if (found != nullptr && found->sprite_sheet != nullptr) {
            m_rect = found->rectangle;
            m_rectSource = RectSource::kSprite;
            m_texture = found->sprite_sheet->texture;
            m_textureDimensions = m_texture.GetDimensions();
            // Both scales multiply: a sprite 64 wide with display scale 0.5 at density 2 is laid
            // out 64 wide.
            m_dimensionsScale = found->sprite_sheet->display_scale * densityRatio(*this);
        } else {
            // Without a texture OnRender draws nothing, but a valid rect attribute still gives the
            // element a size.
            m_texture = {};
            m_rectSource = RectSource::kNone;
            readRectAttribute();
            Rml::Log::Message(Rml::Log::LT_WARNING, "Could not find sprite '%s' specified in img element %s",
                              sprite.c_str(), GetAddress().c_str());
        }
        return;
    }

    const Rml::String source = GetAttribute<Rml::String>("src", "");
    Rml::RenderManager* manager = GetRenderManager();
    const Rml::ElementDocument* document = GetOwnerDocument();
    if (source.empty() || manager == nullptr) {
        m_texture = {};
        m_rectSource = RectSource::kNone;
        return;
    }
    // The document's URL is the base for a relative source. OnUpdate later compares the dimensions
    // kept here with the texture's current ones.
    m_texture = manager->LoadTexture(source, document != nullptr ? document->GetSourceURL() : Rml::String());
    m_textureDimensions = m_texture.GetDimensions();
    m_dimensionsScale = densityRatio(*this);
}

// Reads four numbers in texture pixels: "10 20 30 40" has its right edge at 40 and its bottom at
// 60. An absent attribute or a wrong count clears the rect.
void ElementImage::readRectAttribute()
{
    const Rml::String value = GetAttribute<Rml::String>("rect", "");
    if (value.empty()) {
        m_rect = {};
        m_rectSource = RectSource::kNone;
        return;
    }
    std::vector<std::string> parts;
    std::istringstream words(value);
    for (std::string word; words >> word;)
        parts.push_back(word);
    if (parts.size() != 4) {
        m_rect = {};
        m_rectSource = RectSource::kNone;
        Rml::Log::Message(Rml::Log::LT_WARNING,
                          "Element '%s' has an invalid 'rect' attribute; rect requires 4 space-separated values, "
                          "found %zu.",
                          GetAddress().c_str(), parts.size());
        return;
    }
    float numbers[4];
    for (std::size_t i = 0; i < 4; ++i)
        numbers[i] = std::strtof(parts[i].c_str(), nullptr); // text that is not a number reads 0
    m_rect = Rml::Rectanglef::FromPositionSize({numbers[0], numbers[1]}, {numbers[2], numbers[3]});
    m_rectSource = RectSource::kAttribute;
    m_geometryDirty = true;
}

// Builds the quad at the origin; OnRender moves it into place, so a change of position alone needs
// no rebuild. Image colour and opacity are stored in the vertices, which is why OnPropertyChange
// marks the geometry dirty for either.
void ElementImage::generateGeometry()
{
    m_geometryDirty = false;
    Rml::RenderManager* manager = GetRenderManager();
    if (manager == nullptr) {
        m_geometry = {};
        return;
    }
    const Rml::Style::ComputedValues& values = GetComputedValues();
    const Rml::ColourbPremultiplied colour = values.image_color().ToPremultiplied(values.opacity());
    Rml::Vector2f topLeft{0.0f, 0.0f};
    Rml::Vector2f bottomRight{1.0f, 1.0f};
    if (m_rectSource != RectSource::kNone) {
        const Rml::Vector2i size = m_texture ? m_texture.GetDimensions() : Rml::Vector2i{};
        // Texture coordinates are fractions: the rect 10 20 30 40 in a 100 x 100 texture spans
        // 0.1, 0.2 to 0.4, 0.6. The floor of 1 avoids dividing by zero when there is no texture.
        const Rml::Vector2f divisor{float(std::max(size.x, 1)), float(std::max(size.y, 1))};
        topLeft = {m_rect.TopLeft().x / divisor.x, m_rect.TopLeft().y / divisor.y};
        bottomRight = {m_rect.BottomRight().x / divisor.x, m_rect.BottomRight().y / divisor.y};
    }
    Rml::Mesh mesh;
    Rml::MeshUtilities::GenerateQuad(mesh, {0.0f, 0.0f}, rounded(GetBox().GetSize(Rml::BoxArea::Content)), colour,
                                     topLeft, bottomRight);
    m_geometry = manager->MakeGeometry(std::move(mesh));
}

void ElementImage::OnUpdate()
{
    if (m_textureDirty || !m_texture)
        return;
    // A placeholder replaced by the real image after the image cache released it: take its size.
    const Rml::Vector2i dimensions = m_texture.GetDimensions();
    // The rect's fractions depend on the texture size, so the quad is rebuilt as well as the
    // layout.
    if (dimensions != m_textureDimensions) {
        m_textureDimensions = dimensions;
        m_geometryDirty = true;
        DirtyLayout();
    }
}

void ElementImage::OnRender()
{
    if (!m_texture)
        return; // nothing to show (an empty source or a missing sprite)
    if (m_geometryDirty)
        generateGeometry();
    m_geometry.Render(rounded(GetAbsoluteOffset(Rml::BoxArea::Content)), m_texture);
}

// The content box's size is built into the quad, so a new box needs a new one.
void ElementImage::OnResize()
{
    generateGeometry();
}

// The density is part of m_dimensionsScale, which loadTexture computes, so the texture must count
// as dirty for the scale to follow.
void ElementImage::OnDpRatioChange()
{
    m_textureDirty = true;
    DirtyLayout();
}

// A sprite's sheet and rectangle come from the style sheet, so its name is looked up again; a src
// texture does not depend on it.
void ElementImage::OnStyleSheetChange()
{
    if (HasAttribute("sprite")) {
        m_textureDirty = true;
        DirtyLayout();
    }
}

void ElementImage::OnAttributeChange(const Rml::ElementAttributes& changed)
{
    Rml::Element::OnAttributeChange(changed);
    if (containsAttribute(changed, "src") || containsAttribute(changed, "sprite")) {
        m_textureDirty = true;
        DirtyLayout();
    }
    if (containsAttribute(changed, "width") || containsAttribute(changed, "height"))
        DirtyLayout();
    if (containsAttribute(changed, "rect")) {
        // A sprite brings its own rectangle, which the attribute must not overwrite.
        if (m_rectSource != RectSource::kSprite)
            readRectAttribute();
        DirtyLayout();
    }
}

void ElementImage::OnPropertyChange(const Rml::PropertyIdSet& changed)
{
    Rml::Element::OnPropertyChange(changed);
    if (changed.Contains(Rml::PropertyId::ImageColor) || changed.Contains(Rml::PropertyId::Opacity))
        m_geometryDirty = true;
}

void ElementImage::OnChildAdd(Rml::Element* child)
{
    Rml::Element::OnChildAdd(child);
    // The engine also passes the element itself, when it is the one added. Without a context
    // densityRatio would answer 1, so the texture then stays dirty and a later layout loads it.
    if (child == this && m_textureDirty && GetContext() != nullptr)
        loadTexture();
}

// ----------------------------------------------------------------------------------------------
// RmlUiElementSvg

namespace {

/** The picture of the bytes: an SVG document, else a raster image (PNG, JPEG, WebP and the like:
    remote pictures such as partner logos come in either form). Nothing for bytes that are
    neither, or for a picture without a positive size, which cannot be scaled to the box. */
std::optional<quarn::gfx::VectorPaint> readPicture(std::string_view bytes)
{
    // Bytes that parse as SVG are settled here; a document without a positive size is not offered
    // to the raster decoders.
    if (auto document = quarn::gfx::SvgDocument::load(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))) {
        const quarn::gfx::Vec2 size = document.value().intrinsicSize();
        if (size.x > 0.0f && size.y > 0.0f)
            return quarn::gfx::VectorPaint(std::move(document).value());
        return std::nullopt;
    }
    // There is no file name to choose by, so the decoders are tried in turn until one gives an
    // image that is not empty.
    quarn::gfx::Image image = decodeRasterImage(bytes);
    if (image.empty())
        image = decodeWebpImage(bytes);
    if (image.empty())
        return std::nullopt;
    return quarn::gfx::VectorPaint(std::move(image));
}

quarn::gfx::Vec2 pictureSize(const quarn::gfx::VectorPaint& picture)
{
    if (const auto* image = std::get_if<quarn::gfx::Image>(&picture))
        return {static_cast<float>(image->view().size.width), static_cast<float>(image->view().size.height)};
    return std::get<quarn::gfx::SvgDocument>(picture).intrinsicSize();
}

} // namespace

// Loading and drawing state of one svg element. render divides by the intrinsic size and relies on
// readPicture having refused pictures without a positive one.
struct RmlUiElementSvg::Pimpl {
    explicit Pimpl(RmlUiElementSvg& owner) : element(owner)
    {
        // With any other render interface the context stays null: the element still loads and
        // takes its size, but draws nothing.
        auto* renderInterface = dynamic_cast<ResourceControllerRmlUiRenderInterface*>(Rml::GetRenderInterface());
        if (renderInterface != nullptr)
            renderContext = &renderInterface->getRenderContext();
        canvas = makeCanvas();
    }

    std::unique_ptr<quarn::gfx::VectorCanvas> makeCanvas() const
    {
        if (renderContext == nullptr)
            return nullptr;
        return std::make_unique<quarn::gfx::VectorCanvas>(*renderContext, quarn::gfx::SizeI{0, 0});
    }

    void load();
    void render();

    RmlUiElementSvg& element;
    quarn::gfx::RenderContext* renderContext = nullptr;
    std::unique_ptr<quarn::gfx::VectorCanvas> canvas;
    bool sourceDirty = true;
    float intrinsicWidth = 0.0f;
    float intrinsicHeight = 0.0f;
    bool contain = false;
};

// The canvas is replaced before anything can fail, so the old picture goes whatever the outcome,
// while the intrinsic size changes only on success.
void RmlUiElementSvg::Pimpl::load()
{
    sourceDirty = false;
    const Rml::String source = element.GetAttribute<Rml::String>("src", "");
    canvas = makeCanvas();
    if (source.empty())
        return;

    // The document's URL writes a drive's colon as '|': "C|/ui/a.rml" becomes "C:/ui/a.rml", a
    // path the file interface can open.
    Rml::String documentPath;
    if (const Rml::ElementDocument* document = element.GetOwnerDocument()) {
        documentPath = document->GetSourceURL();
        std::replace(documentPath.begin(), documentPath.end(), '|', ':');
    }
    Rml::String path;
    if (Rml::SystemInterface* system = Rml::GetSystemInterface())
        system->JoinPath(path, documentPath, source);
    Rml::String text;
    Rml::FileInterface* files = Rml::GetFileInterface();
    if (path.empty() || files == nullptr || !files->LoadFile(path, text)) {
        Rml::Log::Message(Rml::Log::LT_WARNING, "Could not load SVG file %s", path.c_str());
        return;
    }

    std::optional<quarn::gfx::VectorPaint> picture = readPicture(text);
    if (!picture) {
        Rml::Log::Message(Rml::Log::LT_WARNING, "Could not load SVG data from file %s", path.c_str());
        return;
    }
    // Measured before the picture is moved away, and kept even without a canvas, so layout does
    // not depend on being able to draw.
    const quarn::gfx::Vec2 size = pictureSize(*picture);
    intrinsicWidth = size.x;
    intrinsicHeight = size.y;
    if (canvas != nullptr)
        (void)canvas->add(std::move(*picture));
}

void RmlUiElementSvg::Pimpl::render()
{
    if (renderContext == nullptr || canvas == nullptr || canvas->isEmpty())
        return;
    const Rml::Vector2f size = rounded(element.GetBox().GetSize(Rml::BoxArea::Content));
    Rml::Vector2f position = rounded(element.GetAbsoluteOffset(Rml::BoxArea::Content));
    // A 100 x 50 picture in a 200 x 200 box scales by 2 and 4 when filling. Contain takes 2 for
    // both, draws 200 x 100 and moves the position down by (200 - 100) * 0.5 = 50.
    float scaleX = size.x / intrinsicWidth;
    float scaleY = size.y / intrinsicHeight;
    if (contain)
        scaleX = scaleY = std::min(scaleX, scaleY);
    canvas->setSize({static_cast<int>(size.x), static_cast<int>(size.y)});
    canvas->setScale({scaleX, scaleY});
    if (contain) {
        position.x += (size.x - scaleX * intrinsicWidth) * 0.5f;
        position.y += (size.y - scaleY * intrinsicHeight) * 0.5f;
    }

    const Rml::Style::ComputedValues& values = element.GetComputedValues();
    const Rml::Colourb tint = values.image_color();
    // The tint is premultiplied here: red 200 with alpha 255 at opacity 0.5 gives alpha 127.5, so
    // red becomes 100 and the alpha is cut to 127.
    const float alpha = float(tint.alpha) * values.opacity();
    const auto channel = [alpha](Rml::byte value) { return static_cast<std::uint8_t>(float(value) * (alpha / 255.0f)); };
    const quarn::gfx::Color32 colour{channel(tint.red), channel(tint.green), channel(tint.blue),
                                     static_cast<std::uint8_t>(alpha)};
    // The colour is state of the shared context; restoring it keeps the tint off whatever is drawn
    // next.
    renderContext->pushState();
    renderContext->setColor(quarn::gfx::toColor(colour));
    canvas->draw(position.x, position.y, size.x, size.y);
    renderContext->popState();
}

RmlUiElementSvg::RmlUiElementSvg(const Rml::String& tag)
    : Rml::Element(tag)
    , m_pimpl(std::make_unique<Pimpl>(*this))
    , m_objectFitId(Rml::StyleSheetSpecification::GetPropertyId("object-fit"))
{}

// Defaulted here, where Pimpl is complete, because unique_ptr cannot delete an incomplete type.
RmlUiElementSvg::~RmlUiElementSvg() = default;

// Loads a dirty source first. A 120 x 40 picture gives ratio 3; with no height yet, the ratio
// stays as the caller set it.
bool RmlUiElementSvg::GetIntrinsicDimensions(Rml::Vector2f& dimensions, float& ratio)
{
    if (m_pimpl->sourceDirty)
        m_pimpl->load();
    dimensions = {m_pimpl->intrinsicWidth, m_pimpl->intrinsicHeight};
    if (m_pimpl->intrinsicHeight > 0.0f)
        ratio = m_pimpl->intrinsicWidth / m_pimpl->intrinsicHeight;
    return true;
}

void RmlUiElementSvg::OnUpdate() {}

void RmlUiElementSvg::OnRender()
{
    m_pimpl->render();
}

// Nothing to rebuild: render reads the content box each time it draws.
void RmlUiElementSvg::OnResize() {}

void RmlUiElementSvg::OnDpRatioChange()
{
    DirtyLayout();
}

void RmlUiElementSvg::OnAttributeChange(const Rml::ElementAttributes& changed)
{
    Rml::Element::OnAttributeChange(changed);
    if (containsAttribute(changed, "src")) {
        // Only marked here, so several changes before the next layout cost one file read.
        m_pimpl->sourceDirty = true;
        DirtyLayout();
    }
    if (containsAttribute(changed, "width") || containsAttribute(changed, "height"))
        DirtyLayout();
}

void RmlUiElementSvg::OnPropertyChange(const Rml::PropertyIdSet& changed)
{
    Rml::Element::OnPropertyChange(changed);
    // The id is Invalid if object-fit was not registered when the element was made. The value is
    // the keyword's place in the parser's list: fill 0, contain 1.
    if (m_objectFitId != Rml::PropertyId::Invalid && changed.Contains(m_objectFitId)) {
        const Rml::Property* fit = GetProperty(m_objectFitId);
        m_pimpl->contain = fit != nullptr && fit->Get<int>() > 0;
    }
}

// ----------------------------------------------------------------------------------------------

void registerImageElements(ImageElementInstancers& instancers)
{
    Rml::Factory::RegisterElementInstancer("svg", &instancers.svg);
    Rml::Factory::RegisterElementInstancer("img", &instancers.img);
    // The order of the keywords matters: OnPropertyChange takes any value above 0 as contain, so
    // fill must stay first.
    Rml::StyleSheetSpecification::RegisterProperty("object-fit", "fill", false, true)
        .AddParser("keyword", "fill, contain");
}

} // namespace velk::util::rml
