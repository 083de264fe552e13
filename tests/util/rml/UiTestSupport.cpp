/*
 * Builds single-colour PNG, WebP and SVG files in memory, reads single pixels back from a picture
 * and compares whole pictures with stored references. The two raster formats start from the same
 * packed RGBA buffer. For the engine, it fills a file interface with the embedded resources,
 * installs it for an object's lifetime and registers the custom element and decorator instancers.
 */
#include "util/rml/UiTestSupport.h"

#include "gfx/support/PixelCompare.h"
#include "resources/EmbeddedResources.h"

#include <Rml/Core.h>
#include <Rml/Factory.h>
#include <fmt/format.h>
#include <stb_image_write.h>
#include <webp/encode.h>

#include <vector>

namespace velk::util::rml::test {

namespace {

std::vector<std::uint8_t> solidPixels(int width, int height, Rgba colour)
{
    std::vector<std::uint8_t> pixels;
    // Four bytes a pixel with no row padding: 2 x 3 pixels give 24 bytes, which is why the
    // encoders below get a stride of width * 4.
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int pixel = 0; pixel < width * height; ++pixel)
        pixels.insert(pixels.end(), {colour.red, colour.green, colour.blue, colour.alpha});
    return pixels;
}

} // namespace

std::string solidPng(int width, int height, Rgba colour)
{
    const auto pixels = solidPixels(width, height, colour);
    std::string png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            // Appending keeps the result whole however many chunks the encoder hands over;
            // `context` is the `&png` passed below.
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        },
        &png, width, height, 4, pixels.data(), width * 4);
    return png;
}

std::string solidWebp(int width, int height, Rgba colour)
{
    const auto pixels = solidPixels(width, height, colour);
    std::uint8_t* output = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &output);
    // The encoder allocates `output`, so the bytes are copied into the string before WebPFree
    // releases them.
    std::string webp(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    return webp;
}

std::string solidSvg(int width, int height, const std::string& colour)
{
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}">)"
                       R"(<rect width="{0}" height="{1}" fill="{2}"/></svg>)",
                       width, height, colour);
}

Rgba pixelAt(const quarn::gfx::Image& image, int x, int y)
{
    const auto bytes = image.bytes();
    // Rows are taken as tightly packed: in an image 4 pixels wide, (1, 2) starts at byte (2 * 4 +
    // 1) * 4 = 36. The point must lie inside the image.
    const auto offset = static_cast<std::size_t>((y * image.view().size.width + x) * 4);
    return {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
}

void registerEmbeddedResources(FileInterface& files)
{
    for (const auto& resource : velk::resources::embeddedResources())
        files.store().registerEntry(resource.data, resource.size, {resource.name, resource.nameLength});
}

OwnInstancers::OwnInstancers(const GuiContext& guiContext)
    : m_textEditors(guiContext), m_fill(guiContext, true), m_stroke(guiContext, false)
{
    Rml::Factory::RegisterElementInstancer("texteditor", &m_textEditors);
    Rml::Factory::RegisterDecoratorInstancer("product-counter-fill", &m_fill);
    Rml::Factory::RegisterDecoratorInstancer("product-counter-stroke", &m_stroke);
    registerImageElements(m_images);
}

InstalledResources::InstalledResources() : m_files(std::make_unique<FileInterface>()), m_previous(Rml::GetFileInterface())
{
    // Filled before it is installed, so the engine's first lookup already finds the resources.
    registerEmbeddedResources(*m_files);
    Rml::SetFileInterface(m_files.get());
}

InstalledResources::~InstalledResources()
{
    // Runs before `m_files` is destroyed, so the engine is not left pointing at a deleted
    // interface. Nested objects must end in reverse order, as each puts back the one it found.
    Rml::SetFileInterface(m_previous);
}

::testing::AssertionResult matchesReference(const quarn::gfx::Image& actual, const std::string& name)
{
    return tovlin::test::matchesGolden(tovlin::test::toPicture(actual), {TOVLIN_UI_REFERENCE_DIR, TOVLIN_UI_ACTUAL_DIR},
                                       name, tovlin::test::drawnPictureTolerance());
}

} // namespace velk::util::rml::test
