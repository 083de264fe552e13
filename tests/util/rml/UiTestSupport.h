#pragma once

#include "gfx/Image.h"
#include "util/rml/CounterDecorator.h"
#include "util/rml/FileInterface.h"
#include "util/rml/GuiContext.h"
#include "util/rml/ImageElements.h"
#include "util/rml/TextEditorElement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

/** Helpers of the user interface's tests: image files made in memory, and the compiled-in
    resources installed as the document engine's file interface. */
namespace velk::util::rml::test {

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
};

/** A PNG (colour type 6) of the size, every pixel `colour`. */
[[nodiscard]] std::string solidPng(int width, int height, Rgba colour);

/** A lossless WebP of the size, every pixel `colour`. */
[[nodiscard]] std::string solidWebp(int width, int height, Rgba colour);

/** An SVG document of the intrinsic size filled with one opaque colour ("#rrggbb"). */
[[nodiscard]] std::string solidSvg(int width, int height, const std::string& colour = "#ff0000");

/** A pixel of an RGBA8 image. */
[[nodiscard]] Rgba pixelAt(const quarn::gfx::Image& image, int x, int y);

/** Compares a picture drawn on OpenGL with tests/util/rml/references/<name>.png: a channel may
    differ by 3 on at most 0.5 % of the pixels. A differing picture and its diff image go to the
    build's ui-actual folder; TOVLIN_UPDATE_GOLDENS=1 rewrites the reference. */
[[nodiscard]] ::testing::AssertionResult matchesReference(const quarn::gfx::Image& actual, const std::string& name);

/** Registers every compiled-in resource with the file interface's store. */
void registerEmbeddedResources(FileInterface& files);

/** A file interface holding every compiled-in resource, installed as the engine's for the
    object's lifetime (the previous one is put back). */
class InstalledResources {
public:
    InstalledResources();
    ~InstalledResources();
    InstalledResources(const InstalledResources&) = delete;
    InstalledResources& operator=(const InstalledResources&) = delete;

    [[nodiscard]] FileInterface& files() noexcept { return *m_files; }

private:
    std::unique_ptr<FileInterface> m_files;
    Rml::FileInterface* m_previous;
};

/** The program's own element and decorator instancers, registered as the host registers them.
    They must outlive the engine's shutdown. */
class OwnInstancers {
public:
    explicit OwnInstancers(const GuiContext& guiContext);

private:
    GenericElementInstancer<TextEditorElement> m_textEditors;
    CounterDecoratorInstancer m_fill;
    CounterDecoratorInstancer m_stroke;
    ImageElementInstancers m_images;
};

} // namespace velk::util::rml::test
