#pragma once

#include "backend/TlsTrust.h"
#include "gfx/Handles.h"
#include "gfx/Image.h"
#include "util/rml/ImageCacheFiles.h"

#include <Rml/RenderInterface.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn::gfx {
class RenderContext;
}

namespace velk::util::rml {

/** What a remote image registered with the image cache is doing. */
enum class RemoteImageState {
    kNotRegistered, ///< not a registered remote source
    kRegistered,    ///< nothing in memory; the next LoadTexture starts a load (also after eviction)
    kLoading,       ///< nothing in memory; a load was started and has not stored its result
    kLoaded,        ///< the image is in memory
    kFailed,        ///< the load failed; the placeholder is shown until the entry is evicted
};

/** The document engine's render interface: every drawing request of the engine (compiled
    geometry, textures, scissor, clip masks, transforms, layers, the blur filter) becomes calls on
    the graphics library's render context, which records the frame.

    It also carries the image cache: remote images (product thumbnails) registered with
    `registerRemoteImage` are loaded on a worker thread, first from the disk cache, else by
    downloading them, and shown through a placeholder texture until they are in memory; the
    engine is then told to ask for the texture again. Decoded images stay in memory under a byte
    budget, least recently used first out. Every other source is read synchronously through the
    engine's file interface (embedded resources, added blocks, absolute local paths).

    Threads: construction, destruction and every operation on the message thread, except where a
    comment says otherwise; the cache's two job queues and its periodic eviction thread start
    with the first registration. Ownership: the render context is borrowed; it must outlive
    every drawing call, but not the destructor, which does not touch it. Textures handed to the
    engine are not released by the destructor. */
class ResourceControllerRmlUiRenderInterface final : public Rml::RenderInterface {
public:
    struct Config {
        /** Folder of the disk image cache (UTF-8), made on the first write. */
        std::string cacheDirectory;
        /** File-interface name of the image shown while a remote image loads. */
        std::string placeholderImage = "svg/product-thumbnail-placeholder.svg";
        /** Cache files older than this are not used. */
        CacheHours cacheMaxAgeHours{168};
        /** Bytes of decoded images kept in memory before the oldest are dropped. */
        std::size_t memoryBudgetBytes = 52'428'800;
        /** The certificate authorities downloads trust besides the system's. */
        backend::TlsTrust trust;
        /** "Now" for the age of cache files; empty: the system clock. Called on the load thread. */
        std::function<std::chrono::system_clock::time_point()> clock;
        /** Pause between two runs of the eviction. */
        std::chrono::milliseconds evictionPeriod{2000};
    };

    ResourceControllerRmlUiRenderInterface(quarn::gfx::RenderContext& context, Config config);
    /** Stops the cache: pending loads and writes are dropped, a running load skips its download,
        every thread is joined. */
    ~ResourceControllerRmlUiRenderInterface() override;
    ResourceControllerRmlUiRenderInterface(const ResourceControllerRmlUiRenderInterface&) = delete;
    ResourceControllerRmlUiRenderInterface& operator=(const ResourceControllerRmlUiRenderInterface&) = delete;

    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                                Rml::Span<const int> indices) override;
    void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
                        Rml::TextureHandle texture) override;
    void ReleaseGeometry(Rml::CompiledGeometryHandle geometry) override;
    /** A registered remote source: the image when it is in memory, else the placeholder (and a
        load, once). Any other source: decoded from its file now; 0 when it cannot be. */
    Rml::TextureHandle LoadTexture(Rml::Vector2i& texture_dimensions, const Rml::String& source) override;
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte> source, Rml::Vector2i source_dimensions) override;
    Rml::TextureHandle UpdateTexture(Rml::TextureHandle texture, Rml::Span<const Rml::byte> source,
                                     Rml::Vector2i source_dimensions, int first_row, int row_count) override;
    /** Releases the texture; the placeholder's texture and 0 are ignored. */
    void ReleaseTexture(Rml::TextureHandle texture) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(Rml::Rectanglei region) override;
    void EnableClipMask(bool enable) override;
    void RenderToClipMask(Rml::ClipMaskOperation operation, Rml::CompiledGeometryHandle geometry,
                          Rml::Vector2f translation) override;
    void SetTransform(const Rml::Matrix4f* transform) override;
    Rml::LayerHandle PushLayer() override;
    /** Draws `source` into `destination` (0: the base layer) through the blur filters of the list;
        nothing happens when the destination lies above the current layer. */
    void CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blend_mode,
                         Rml::Span<const Rml::CompiledFilterHandle> filters) override;
    void PopLayer() override;
    /** Not supported: 0. */
    Rml::TextureHandle SaveLayerAsTexture() override;
    /** Not supported: 0. */
    Rml::CompiledFilterHandle SaveLayerAsMaskImage() override;
    /** "blur" only (0 for every other name). The first blur compiled fixes the radius: every
        later "blur" gets the same handle. */
    Rml::CompiledFilterHandle CompileFilter(const Rml::String& name, const Rml::Dictionary& parameters) override;
    void ReleaseFilter(Rml::CompiledFilterHandle filter) override;
    /** Not supported: 0. */
    Rml::CompiledShaderHandle CompileShader(const Rml::String& name, const Rml::Dictionary& parameters) override;
    void RenderShader(Rml::CompiledShaderHandle shader, Rml::CompiledGeometryHandle geometry,
                      Rml::Vector2f translation, Rml::TextureHandle texture) override;
    void ReleaseShader(Rml::CompiledShaderHandle shader) override;

    /** Registers a remote source (an address: a scheme of letters, digits, '+', '-' or '.' before
        "://" and something after it) to be loaded in the background and scaled down to fit
        `size` (0: no limit in that direction). True only when it was registered before (its size
        stays); false for a new registration and for a source that is not remote (nothing
        changes). */
    bool registerRemoteImage(std::string source, Rml::Vector2i size);

    /** Lets the next LoadTexture of the source load it again; a load running now keeps nothing. */
    void allowImageReload(const std::string& source);

    /** Forgets every registered source besides those in `keep` and those whose decoded image is
        in memory (they go with the eviction, and their next registration finds them): the
        addresses of a list that is gone. A load running for a forgotten source keeps nothing.
        Answers how many were forgotten. Message thread. */
    std::size_t forgetRemoteImagesExcept(const std::vector<std::string>& keep);

    /** What the cache holds for the source. Any thread. */
    [[nodiscard]] RemoteImageState remoteImageState(const std::string& source) const;

    /** Bytes of decoded images the cache holds in memory. Any thread. */
    [[nodiscard]] std::size_t imageBytesInUse() const;

    /** The render context it draws with (what the program's own elements draw with too). */
    [[nodiscard]] quarn::gfx::RenderContext& getRenderContext() const noexcept;

private:
    struct Data;
    std::unique_ptr<Data> m_data;
};

/** A new immutable texture drawn from the image's own pixels; on success `dimensions` become the
    image's size. 0 (dimensions untouched) for an empty image or when the texture cannot be made.
    Message thread. */
[[nodiscard]] quarn::gfx::TextureHandle uploadImage(quarn::gfx::RenderContext& context,
                                                    std::shared_ptr<const quarn::gfx::Image> image,
                                                    Rml::Vector2i& dimensions);

/** Whether the source is an address the image cache accepts: "://" at a position p > 0, at least
    one of the characters before p a letter, digit, '+', '-' or '.', and something after it. */
[[nodiscard]] bool isRemoteImageSource(std::string_view source) noexcept;

} // namespace velk::util::rml
