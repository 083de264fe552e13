#include "util/rml/ResourceControllerRmlUiRenderInterface.h"

#include "backend/ApiClient.h"
#include "concurrency/TaskQueueThread.h"
#include "debug/Log.h"
#include "gfx/BlurFilterContext.h"
#include "gfx/RenderContext.h"
#include "platform/PrivateFiles.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"
#include "util/rml/ImageDecoding.h"

#include <Rml/Core.h>
#include <juce_events/juce_events.h>
#include <stb_image_write.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velk::util::rml {

using quarn::gfx::Image;
using quarn::gfx::LayerHandle;
using quarn::gfx::TextureHandle;

namespace {

/** One compiled geometry of the engine; its address is the engine's handle. */
struct CompiledGeometry {
    quarn::gfx::Geometry geometry;
    /** Spans every vertex position; all zero for empty geometry. */
    quarn::gfx::RectF bounds;
};

/** The one blur filter; its address is the engine's filter handle. */
struct CompiledBlurFilter {
    int kind = 0; ///< 1: blur
    quarn::gfx::FilterHandle horizontal = 0;
    quarn::gfx::FilterHandle vertical = 0;
    bool compiled = false;
};

/** A node of the recency list (front least, back most recently used): an image the cache holds. */
struct RecencyNode {
    std::string source;
    std::size_t bytes = 0;
    /** Never null; an empty image records a failed load. */
    std::shared_ptr<const Image> image;
};
using RecencyList = std::list<RecencyNode>;

/** What the cache holds for one registered source. Small: a catalogue registers tens of thousands
    of sources, and holds the images of a few hundred (those are in the recency list). */
struct ImageEntry {
    /** The source's node of the recency list, while held (see held). */
    RecencyList::iterator lruPosition;
    /** The largest width and height the image is scaled down to (0: no limit). */
    Rml::Vector2i size;
    /** Whether lruPosition holds the source's image: nothing is held while nothing is loaded or
        after eviction. */
    bool held = false;
    /** Whether a LoadTexture that finds no image may start a load. */
    bool mayLoad = true;
};
static_assert(sizeof(ImageEntry) <= 24, "one entry per registered source");

CompiledGeometry* toGeometry(Rml::CompiledGeometryHandle handle) noexcept
{
    return reinterpret_cast<CompiledGeometry*>(handle);
}

LayerHandle toLayer(Rml::LayerHandle handle) noexcept
{
    return static_cast<LayerHandle>(handle);
}

constexpr quarn::gfx::Color kOpaqueWhite{1.0f, 1.0f, 1.0f, 1.0f};

void appendToString(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

} // namespace

bool isRemoteImageSource(std::string_view source) noexcept
{
    const std::size_t separator = source.find("://");
    if (separator == std::string_view::npos || separator == 0 || separator + 3 >= source.size())
        return false;
    return std::ranges::any_of(source.substr(0, separator), [](char character) {
        return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '+' || character == '-'
               || character == '.';
    });
}

/** The engine's premultiplied RGBA8 bytes as an image; nothing for no bytes, a side that is not
    positive, or fewer bytes than width x height x 4 (the texture would read past their end). */
std::optional<quarn::gfx::ImageView> rgbaPixels(Rml::Span<const Rml::byte> source, Rml::Vector2i dimensions)
{
    if (source.empty() || dimensions.x <= 0 || dimensions.y <= 0)
        return std::nullopt;
    const quarn::gfx::ImageView view{source.data(), {dimensions.x, dimensions.y}, quarn::gfx::PixelFormat::kRgba8};
    if (source.size() < static_cast<std::size_t>(view.byteSize()))
        return std::nullopt;
    return view;
}

TextureHandle uploadImage(quarn::gfx::RenderContext& context, std::shared_ptr<const Image> image,
                          Rml::Vector2i& dimensions)
{
    if (!image || image->view().empty())
        return 0;
    const quarn::gfx::SizeI size = image->view().size;
    auto texture = context.createSharedTexture(std::move(image));
    if (!texture)
        return 0;
    dimensions = {size.width, size.height};
    return texture.value();
}

namespace {

std::shared_ptr<const Image> imageFromFile(const std::string& source)
{
    return std::make_shared<const Image>(loadImageFromFile(source));
}

} // namespace

struct ResourceControllerRmlUiRenderInterface::Data {
    Data(quarn::gfx::RenderContext& renderContext, Config configuration)
        : context(renderContext), config(std::move(configuration))
    {}

    // Message thread.
    quarn::gfx::RenderContext& context;
    const Config config;
    CompiledBlurFilter blur;
    /** Engaged once the first LoadTexture tried to make it (0 when that failed). */
    std::optional<TextureHandle> placeholder;
    Rml::Vector2i placeholderDimensions;

    void makePlaceholder();
    Rml::TextureHandle placeholderTexture(Rml::Vector2i& dimensions) const;
    Rml::CompiledFilterHandle blurHandle() const noexcept { return reinterpret_cast<Rml::CompiledFilterHandle>(&blur); }
    /** Blurs the layer along x into a new layer, then along y into a further one, and returns
        that; the layer itself when no layer can be pushed. */
    LayerHandle blurLayer(LayerHandle source);

    // The image cache. Members are destroyed in reverse order: the eviction thread first, then
    // the release list, the load queue, the write queue, the connections, the tables.
    mutable std::mutex mutex;
    std::unordered_map<std::string, ImageEntry> images; // guarded by mutex
    RecencyList recency;                                // guarded by mutex
    std::size_t bytesInUse = 0;                         // guarded by mutex
    std::atomic<bool> shuttingDown{false};
    /** The kept-alive download connections; used by the load thread only. */
    std::unique_ptr<backend::ContentClientCache> connections;
    std::unique_ptr<concurrency::TaskQueueThread> writeQueue;
    std::unique_ptr<concurrency::TaskQueueThread> loadQueue;
    /** Images the eviction drops outside the mutex; used by the eviction thread only. */
    std::vector<std::shared_ptr<const Image>> releaseList;
    /** Runs the eviction at once and then each period after the previous run ended. */
    std::unique_ptr<concurrency::TaskQueueThread> eviction;

    void startThreads(); // mutex held
    void loadImageAsync(std::string source, Rml::Vector2i size, bool checkAge);
    void load(const std::string& source, Rml::Vector2i size, bool checkAge); // load thread
    /** Keeps the image for the source unless a reload was allowed meanwhile; whether it did. */
    bool store(const std::string& source, Rml::Vector2i size, std::shared_ptr<const Image> image);
    void writeCacheFile(const std::string& path, const Image& image) const; // write thread
    void evict();                                                            // eviction thread
    [[nodiscard]] std::chrono::system_clock::time_point now() const
    {
        return config.clock ? config.clock() : std::chrono::system_clock::now();
    }
};

// ----------------------------------------------------------------------------------------------
// The image cache

void ResourceControllerRmlUiRenderInterface::Data::makePlaceholder()
{
    if (placeholder)
        return;
    placeholder = uploadImage(context, imageFromFile(config.placeholderImage), placeholderDimensions);
}

Rml::TextureHandle ResourceControllerRmlUiRenderInterface::Data::placeholderTexture(Rml::Vector2i& dimensions) const
{
    dimensions = placeholderDimensions;
    return placeholder.value_or(0);
}

void ResourceControllerRmlUiRenderInterface::Data::startThreads()
{
    writeQueue = std::make_unique<concurrency::TaskQueueThread>();
    loadQueue = std::make_unique<concurrency::TaskQueueThread>();
    releaseList.reserve(128);
    // Its first run waits for the mutex, which the registration holds.
    eviction = std::make_unique<concurrency::TaskQueueThread>();
    eviction->postRepeating(config.evictionPeriod, [this] {
        evict();
        return true;
    });
}

void ResourceControllerRmlUiRenderInterface::Data::loadImageAsync(std::string source, Rml::Vector2i size,
                                                                  bool checkAge)
{
    loadQueue->post([this, source = std::move(source), size, checkAge] { load(source, size, checkAge); });
}

void ResourceControllerRmlUiRenderInterface::Data::load(const std::string& source, Rml::Vector2i size, bool checkAge)
{
    if (shuttingDown)
        return;
    {
        const std::lock_guard lock(mutex);
        const auto entry = images.find(source);
        if (entry == images.end() || entry->second.held || entry->second.mayLoad)
            return;
    }
    const std::string path = cacheFilePath(config.cacheDirectory, cacheSourceHash(source));
    Image cached = loadCachedImage(path, checkAge ? std::optional(config.cacheMaxAgeHours) : std::nullopt, now());
    if (!cached.empty()) {
        store(source, size, std::make_shared<const Image>(std::move(cached)));
        return;
    }
    if (shuttingDown)
        return;
    const std::optional<std::string> body = backend::ApiClient::downloadContent(source, connections, config.trust);
    if (!body || body->empty()) {
        store(source, size, std::make_shared<const Image>());
        return;
    }
    Image decoded = decodeImage(source, *body);
    scaleImageToFit(size, decoded);
    auto image = std::make_shared<const Image>(std::move(decoded));
    store(source, size, image);
    // An image that did not decode has nothing to keep: its file would only fail to decode.
    if (!image->empty())
        writeQueue->post([this, path, image] { writeCacheFile(path, *image); });
}

bool ResourceControllerRmlUiRenderInterface::Data::store(const std::string& source, Rml::Vector2i size,
                                                         std::shared_ptr<const Image> image)
{
    {
        const std::lock_guard lock(mutex);
        const auto found = images.find(source);
        if (found == images.end() || found->second.mayLoad || found->second.held)
            return false;
        ImageEntry& entry = found->second;
        const auto view = image->view();
        const std::size_t bytes = image->empty() ? 0 : static_cast<std::size_t>(view.byteSize());
        bytesInUse += bytes;
        recency.push_back(RecencyNode{source, bytes, std::move(image)});
        entry.size = size;
        entry.lruPosition = std::prev(recency.end());
        entry.held = true;
        entry.mayLoad = false;
        // The engine holds the placeholder for this source: make it ask again at its next render.
        // Posted before the image can be seen as loaded, so whoever sees it loaded and then runs
        // the posted messages finds the placeholder released.
        juce::MessageManager::callAsync([source] { Rml::ReleaseTexture(source, Rml::GetRenderInterface()); });
    }
    return true;
}

void ResourceControllerRmlUiRenderInterface::Data::writeCacheFile(const std::string& path, const Image& image) const
{
    // Kept to the user, as everything in the save folder.
    const bool parentDirExits = platform::makePrivateDirectory(files::utf8ToWidePath(config.cacheDirectory));
    QUARN_CHECK(parentDirExits);
    const quarn::gfx::ImageView& view = image.view();
    std::string png;
    int result = stbi_write_png_to_func(&appendToString, &png, view.size.width, view.size.height, 4, view.data,
                                        static_cast<int>(view.rowPitch()));
    // The file is made (or narrowed) the user's only before its bytes go in.
    if (result == 1 && platform::makePrivateFile(files::utf8ToWidePath(path))) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        const bool written = file != nullptr && std::fwrite(png.data(), 1, png.size(), file) == png.size();
        const bool closed = file != nullptr && std::fclose(file) == 0;
        result = written && closed ? 1 : 0;
    } else {
        result = 0;
    }
    QUARN_CHECK(result == 1);
}

void ResourceControllerRmlUiRenderInterface::Data::evict()
{
    {
        const std::lock_guard lock(mutex);
        if (bytesInUse <= config.memoryBudgetBytes)
            return;
        const std::size_t excess = bytesInUse - config.memoryBudgetBytes;
        std::size_t freed = 0;
        while (freed < excess && !recency.empty()) {
            RecencyNode& node = recency.front();
            freed += node.bytes;
            const auto found = images.find(node.source);
            if (found != images.end()) {
                found->second.held = false;
                found->second.mayLoad = true;
            }
            releaseList.push_back(std::move(node.image));
            recency.pop_front();
        }
        bytesInUse -= freed;
    }
    // Pixels no longer referenced elsewhere are freed here, outside the mutex.
    releaseList.clear();
}

bool ResourceControllerRmlUiRenderInterface::registerRemoteImage(std::string source, Rml::Vector2i size)
{
    if (!isRemoteImageSource(source))
        return false;
    Data& data = *m_data;
    const std::lock_guard lock(data.mutex);
    if (!data.loadQueue)
        data.startThreads();
    const auto [entry, inserted] = data.images.try_emplace(std::move(source));
    if (inserted)
        entry->second.size = size;
    return !inserted;
}

void ResourceControllerRmlUiRenderInterface::allowImageReload(const std::string& source)
{
    const std::lock_guard lock(m_data->mutex);
    const auto found = m_data->images.find(source);
    if (found != m_data->images.end())
        found->second.mayLoad = true;
}

std::size_t ResourceControllerRmlUiRenderInterface::forgetRemoteImagesExcept(const std::vector<std::string>& keep)
{
    Data& data = *m_data;
    auto forgotten = std::make_shared<std::unordered_map<std::string, ImageEntry>>();
    concurrency::TaskQueueThread* disposal = nullptr;
    {
        const std::unordered_set<std::string_view> kept(keep.begin(), keep.end());
        const std::lock_guard lock(data.mutex);
        // What stays is found from the few images held and the kept addresses, not by a walk of
        // every registered source (a catalogue's tens of thousands, a cache miss each).
        std::unordered_map<std::string, ImageEntry> staying;
        for (auto node = data.recency.begin(); node != data.recency.end();) {
            const auto next = std::next(node);
            if (!node->image->empty() || kept.contains(node->source))
                staying.insert(data.images.extract(node->source));
            else
                data.recency.erase(node); // a failed load's node holds no bytes
            node = next;
        }
        for (const std::string& source : keep) {
            if (auto entry = data.images.extract(source))
                staying.insert(std::move(entry));
        }
        *forgotten = std::exchange(data.images, std::move(staying));
        disposal = data.eviction.get(); // made with the first source, kept until the end
    }
    const std::size_t count = forgotten->size();
    // The forgotten sources are freed off the message thread.
    if (disposal != nullptr)
        disposal->post([forgotten = std::move(forgotten)] {});
    return count;
}

RemoteImageState ResourceControllerRmlUiRenderInterface::remoteImageState(const std::string& source) const
{
    const std::lock_guard lock(m_data->mutex);
    const auto found = m_data->images.find(source);
    if (found == m_data->images.end())
        return RemoteImageState::kNotRegistered;
    const ImageEntry& entry = found->second;
    if (entry.held)
        return entry.lruPosition->image->empty() ? RemoteImageState::kFailed : RemoteImageState::kLoaded;
    return entry.mayLoad ? RemoteImageState::kRegistered : RemoteImageState::kLoading;
}

std::size_t ResourceControllerRmlUiRenderInterface::imageBytesInUse() const
{
    const std::lock_guard lock(m_data->mutex);
    return m_data->bytesInUse;
}

quarn::gfx::RenderContext& ResourceControllerRmlUiRenderInterface::getRenderContext() const noexcept
{
    return m_data->context;
}

// ----------------------------------------------------------------------------------------------
// The render interface

ResourceControllerRmlUiRenderInterface::ResourceControllerRmlUiRenderInterface(quarn::gfx::RenderContext& context,
                                                                               Config config)
    : m_data(std::make_unique<Data>(context, std::move(config)))
{}

ResourceControllerRmlUiRenderInterface::~ResourceControllerRmlUiRenderInterface()
{
    m_data->shuttingDown = true;
    m_data.reset();
}

Rml::CompiledGeometryHandle ResourceControllerRmlUiRenderInterface::CompileGeometry(
    Rml::Span<const Rml::Vertex> vertices, Rml::Span<const int> indices)
{
    auto compiled = std::make_unique<CompiledGeometry>();
    if (!vertices.empty() && !indices.empty()) {
        quarn::gfx::Geometry& geometry = compiled->geometry;
        geometry.vertices.reserve(vertices.size());
        quarn::gfx::RectF& bounds = compiled->bounds;
        bounds = {vertices[0].position.x, vertices[0].position.y, vertices[0].position.x, vertices[0].position.y};
        for (const Rml::Vertex& vertex : vertices) {
            const Rml::ColourbPremultiplied& colour = vertex.colour;
            geometry.vertices.push_back({vertex.position.x, vertex.position.y,
                                         {colour.red, colour.green, colour.blue, colour.alpha},
                                         vertex.tex_coord.x, vertex.tex_coord.y});
            bounds.left = std::min(bounds.left, vertex.position.x);
            bounds.top = std::min(bounds.top, vertex.position.y);
            bounds.right = std::max(bounds.right, vertex.position.x);
            bounds.bottom = std::max(bounds.bottom, vertex.position.y);
        }
        geometry.indices.assign(indices.begin(), indices.end());
    }
    return reinterpret_cast<Rml::CompiledGeometryHandle>(compiled.release());
}

void ResourceControllerRmlUiRenderInterface::RenderGeometry(Rml::CompiledGeometryHandle geometry,
                                                            Rml::Vector2f translation, Rml::TextureHandle texture)
{
    const CompiledGeometry* compiled = toGeometry(geometry);
    // Empty geometry has nothing to draw (the render context would still record a draw).
    if (compiled == nullptr || compiled->geometry.indices.empty())
        return;
    quarn::gfx::RenderContext& context = m_data->context;
    context.pushState();
    context.translate({translation.x, translation.y});
    (void)context.drawGeometryCulled(compiled->geometry.view(), static_cast<TextureHandle>(texture), compiled->bounds);
    context.popState();
}

void ResourceControllerRmlUiRenderInterface::ReleaseGeometry(Rml::CompiledGeometryHandle geometry)
{
    delete toGeometry(geometry);
}

Rml::TextureHandle ResourceControllerRmlUiRenderInterface::LoadTexture(Rml::Vector2i& texture_dimensions,
                                                                       const Rml::String& source)
{
    Data& data = *m_data;
    data.makePlaceholder();
    std::unique_lock lock(data.mutex);
    const auto found = data.images.find(source);
    if (found == data.images.end()) {
        lock.unlock();
        return uploadImage(data.context, imageFromFile(source), texture_dimensions);
    }
    ImageEntry& entry = found->second;
    if (entry.held) {
        entry.mayLoad = false;
        data.recency.splice(data.recency.end(), data.recency, entry.lruPosition);
        const std::shared_ptr<const Image>& image = entry.lruPosition->image;
        if (image->empty())
            return data.placeholderTexture(texture_dimensions);
        // The texture draws from the cached pixels (they never change) and the upload waits for
        // the next replay, so holding the mutex costs little.
        return uploadImage(data.context, image, texture_dimensions);
    }
    const bool mayLoad = std::exchange(entry.mayLoad, false);
    const Rml::Vector2i size = entry.size;
    lock.unlock();
    if (mayLoad)
        data.loadImageAsync(source, size, true);
    return data.placeholderTexture(texture_dimensions);
}

Rml::TextureHandle ResourceControllerRmlUiRenderInterface::GenerateTexture(Rml::Span<const Rml::byte> source,
                                                                           Rml::Vector2i source_dimensions)
{
    const auto view = rgbaPixels(source, source_dimensions);
    if (!view)
        return 0;
    auto texture = m_data->context.createTexture(*view);
    return texture ? texture.value() : 0;
}

Rml::TextureHandle ResourceControllerRmlUiRenderInterface::UpdateTexture(Rml::TextureHandle texture,
                                                                         Rml::Span<const Rml::byte> source,
                                                                         Rml::Vector2i source_dimensions,
                                                                         int first_row, int row_count)
{
    const auto view = rgbaPixels(source, source_dimensions);
    if (!view) {
        ReleaseTexture(texture);
        return 0;
    }
    quarn::gfx::RenderContext& context = m_data->context;
    const auto handle = static_cast<TextureHandle>(texture);
    if (texture != 0 && texture != m_data->placeholder && context.updateTextureRows(handle, *view, first_row, row_count))
        return texture;
    // A generated texture is immutable; from now on the pixels live in one that changes in place.
    auto made = context.createTexture(*view, true);
    ReleaseTexture(texture);
    return made ? made.value() : 0;
}

void ResourceControllerRmlUiRenderInterface::ReleaseTexture(Rml::TextureHandle texture)
{
    if (texture == 0 || texture == m_data->placeholder)
        return;
    m_data->context.releaseTexture(static_cast<TextureHandle>(texture));
}

void ResourceControllerRmlUiRenderInterface::EnableScissorRegion(bool enable)
{
    if (!enable)
        m_data->context.disableScissor();
}

void ResourceControllerRmlUiRenderInterface::SetScissorRegion(Rml::Rectanglei region)
{
    m_data->context.setScissor({region.Left(), region.Top(), region.Width(), region.Height()});
}

void ResourceControllerRmlUiRenderInterface::EnableClipMask(bool enable)
{
    if (!enable)
        m_data->context.disableClipMask();
}

void ResourceControllerRmlUiRenderInterface::RenderToClipMask(Rml::ClipMaskOperation operation,
                                                              Rml::CompiledGeometryHandle geometry,
                                                              Rml::Vector2f translation)
{
    const CompiledGeometry* compiled = toGeometry(geometry);
    if (compiled == nullptr)
        return;
    quarn::gfx::RenderContext& context = m_data->context;
    const quarn::gfx::Mat4 saved = context.getTransform();
    context.translate({translation.x, translation.y});
    const quarn::gfx::GeometryView view = compiled->geometry.view();
    switch (operation) {
    case Rml::ClipMaskOperation::Intersect: (void)context.intersectClipMask(view); break;
    case Rml::ClipMaskOperation::Set: (void)context.setClipMask(view, false); break;
    case Rml::ClipMaskOperation::SetInverse: (void)context.setClipMask(view, true); break;
    }
    context.setTransform(saved);
}

void ResourceControllerRmlUiRenderInterface::SetTransform(const Rml::Matrix4f* transform)
{
    if (transform == nullptr) {
        m_data->context.resetTransform();
        return;
    }
    quarn::gfx::Mat4 matrix;
    std::copy_n(transform->data(), 16, matrix.elements.begin());
    m_data->context.setTransform(matrix);
}

Rml::LayerHandle ResourceControllerRmlUiRenderInterface::PushLayer()
{
    const auto layer = m_data->context.pushLayer();
    return layer ? layer.value() : 0;
}

LayerHandle ResourceControllerRmlUiRenderInterface::Data::blurLayer(LayerHandle source)
{
    const auto scratch = context.pushLayer();
    if (!scratch)
        return source;
    context.pushState();
    context.resetTransform();
    context.setBlendMode(quarn::gfx::BlendMode::kReplace);
    context.setColor(kOpaqueWhite);
    context.drawLayer(source, blur.horizontal);
    const auto blurred = context.pushLayer();
    if (blurred)
        context.drawLayer(scratch.value(), blur.vertical);
    context.popState();
    return blurred ? blurred.value() : source;
}

void ResourceControllerRmlUiRenderInterface::CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination,
                                                             Rml::BlendMode blend_mode,
                                                             Rml::Span<const Rml::CompiledFilterHandle> filters)
{
    Data& data = *m_data;
    quarn::gfx::RenderContext& context = data.context;
    LayerHandle from = source != 0 ? toLayer(source) : context.getBaseLayer();
    const LayerHandle to = destination != 0 ? toLayer(destination) : context.getBaseLayer();
    const LayerHandle current = context.getLayer();
    if (to > current)
        return;
    // Each blur draws through two layers of its own above the current one, so a second blur
    // never reads the layer it writes; one that finds no free layer is skipped.
    for (const Rml::CompiledFilterHandle filter : filters) {
        if (filter == data.blurHandle() && data.blur.kind == 1)
            from = data.blurLayer(from);
    }
    context.pushState();
    context.resetTransform();
    (void)context.setLayer(to);
    context.setBlendMode(blend_mode == Rml::BlendMode::Blend ? quarn::gfx::BlendMode::kBlend
                                                             : quarn::gfx::BlendMode::kReplace);
    context.setColor(kOpaqueWhite);
    context.drawLayer(from);
    (void)context.setLayer(current);
    context.popState();
}

void ResourceControllerRmlUiRenderInterface::PopLayer()
{
    (void)m_data->context.popLayer();
}

Rml::TextureHandle ResourceControllerRmlUiRenderInterface::SaveLayerAsTexture()
{
    return 0;
}

Rml::CompiledFilterHandle ResourceControllerRmlUiRenderInterface::SaveLayerAsMaskImage()
{
    return 0;
}

Rml::CompiledFilterHandle ResourceControllerRmlUiRenderInterface::CompileFilter(const Rml::String& name,
                                                                               const Rml::Dictionary& parameters)
{
    if (name != "blur")
        return 0;
    Data& data = *m_data;
    CompiledBlurFilter& blur = data.blur;
    if (blur.compiled)
        return data.blurHandle();
    blur = CompiledBlurFilter{1, 0, 0, true};
    float sigma = 1.0f;
    if (const auto radius = parameters.find("radius"); radius != parameters.end()) {
        float value = 1.0f;
        (void)radius->second.GetInto(value);
        sigma = value * 0.5f;
    }
    quarn::gfx::RenderContext& context = data.context;
    if (auto horizontal = context.addFilter(quarn::gfx::makeBlurFilterContext({sigma, 0.0f})))
        blur.horizontal = horizontal.value();
    if (auto vertical = context.addFilter(quarn::gfx::makeBlurFilterContext({0.0f, sigma})))
        blur.vertical = vertical.value();
    return data.blurHandle();
}

void ResourceControllerRmlUiRenderInterface::ReleaseFilter(Rml::CompiledFilterHandle /*filter*/)
{
    // The one blur record lives as long as the render interface.
}

Rml::CompiledShaderHandle ResourceControllerRmlUiRenderInterface::CompileShader(const Rml::String& /*name*/,
                                                                               const Rml::Dictionary& /*parameters*/)
{
    return 0;
}

void ResourceControllerRmlUiRenderInterface::RenderShader(Rml::CompiledShaderHandle /*shader*/,
                                                          Rml::CompiledGeometryHandle /*geometry*/,
                                                          Rml::Vector2f /*translation*/,
                                                          Rml::TextureHandle /*texture*/)
{}

void ResourceControllerRmlUiRenderInterface::ReleaseShader(Rml::CompiledShaderHandle /*shader*/) {}

} // namespace velk::util::rml
