// The image cache of the render interface against the local backend: registration, background
// loads through the placeholder, the disk cache and its age limit, decoders, scaling, failures,
// eviction under the memory budget and shutdown.

#include "gfx/support/FakeRenderContext.h"
#include "localbackend/LocalBackend.h"
#include "support/FileMode.h"
#include "support/JuceEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "util/rml/ImageCacheFiles.h"
#include "util/rml/ImageElements.h"
#include "util/rml/ResourceControllerRmlUiRenderInterface.h"
#include "util/rml/UiTestSupport.h"

#include <Rml/Context.h>
#include <Rml/Core.h>
#include <Rml/Debug.h>
#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <filesystem>

namespace velk::util::rml {
namespace {

using namespace std::chrono_literals;
using localbackend::CannedResponse;
using localbackend::RouteMatch;

// Serves both as the limit given at registration and as the size the placeholder is expected to
// report.
constexpr Rml::Vector2i kThumbnailSize{356, 320};
constexpr Rml::TextureHandle kPlaceholder = 1; // the fake context's first texture
/** Deadlock guard for background loads (TLS, decoding and PNG writes are slow under sanitizers). */
constexpr auto kGuard = 60s;

// Gives each test its own backend, cache folder, fake render context and render interface.
// Registering a source only makes it known; the first `LoadTexture` for it returns the placeholder
// and starts the load, and a later call returns the image once its state is `kLoaded`.
class ImageCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto started = localbackend::LocalBackend::start({});
        // A failed assertion in `SetUp` also skips the test body, so the tests can use the backend
        // without checking it. It has to run before `makeInterface`, because `config` reads its CA
        // file.
        ASSERT_TRUE(started.has_value());
        m_backend = std::move(*started);
        m_interface = makeInterface();
    }

    ResourceControllerRmlUiRenderInterface::Config config() const
    {
        ResourceControllerRmlUiRenderInterface::Config config;
        config.cacheDirectory = (m_folder.path() / "img_cache").string();
        config.trust.extraCaFile = m_backend->caFile();
        // Adds the test's hours to the real time at each call, so files can be aged without
        // touching their write times. The lambda reads the fixture, which therefore has to outlive
        // each interface made from this configuration.
        config.clock = [this] { return std::chrono::system_clock::now() + std::chrono::hours(m_clockHours.load()); };
        return config;
    }

    std::unique_ptr<ResourceControllerRmlUiRenderInterface> makeInterface(
        std::optional<ResourceControllerRmlUiRenderInterface::Config> configuration = std::nullopt)
    {
        // Each interface made here shares the fixture's folder, backend and context. A second one
        // starts with nothing in memory but finds the files the first one wrote.
        return std::make_unique<ResourceControllerRmlUiRenderInterface>(m_context, configuration.value_or(config()));
    }

    /** Serves the body at the path and returns its address. */
    std::string serve(const std::string& path, std::string body)
    {
        // The content type is image/png whatever the body holds, so the WebP test cannot pass on
        // account of the header.
        m_backend->faults().setRouteResponse(RouteMatch{path, "GET", {}}, CannedResponse{200, std::move(body), "image/png", {}});
        return m_backend->baseUrl() + path;
    }

    std::size_t requestsFor(const std::string& path) const
    {
        // The query is cut off, as routes are matched by path: "/img/q.webp?size=large" counts as
        // "/img/q.webp". Without a '?', `find` gives `npos` and the whole path is kept.
        return m_backend->requests().matching(RouteMatch{path.substr(0, path.find('?')), "GET", {}}).size();
    }

    /** Loads the registered source through the placeholder and returns the texture it ends with. */
    Rml::TextureHandle loadRemote(ResourceControllerRmlUiRenderInterface& renderInterface, const std::string& source,
                                  Rml::Vector2i& dimensions)
    {
        // The placeholder first, with its own size.
        (void)renderInterface.LoadTexture(dimensions, source);
        // Holds only while the source is not loaded yet, so the helper is for sources that are new
        // to this interface, forgotten or evicted.
        EXPECT_EQ(dimensions, kThumbnailSize);
        // Both end states stop the wait, so a failed load returns at once and does not run into
        // the guard. Messages are pumped because the load needs the message thread to finish.
        EXPECT_TRUE(tovlin::test::pumpMessagesUntil([&] {
            const auto state = renderInterface.remoteImageState(source);
            return state == RemoteImageState::kLoaded || state == RemoteImageState::kFailed;
        }, kGuard));
        // The handle from the first call stays the placeholder's, so the image has to be asked for
        // again. After a failure this returns the placeholder once more.
        return renderInterface.LoadTexture(dimensions, source);
    }

    std::filesystem::path cacheFile(const std::string& source) const
    {
        // Builds the name with the cache's own functions, so tests can plant a file where the
        // cache will look or wait for one to appear.
        return cacheFilePath((m_folder.path() / "img_cache").string(), cacheSourceHash(source));
    }

    tovlin::test::TestLogger m_log;
    tovlin::test::TemporaryDirectory m_folder;
    test::InstalledResources m_resources;
    tovlin::test::FakeRenderContext m_context;
    std::unique_ptr<localbackend::LocalBackend> m_backend;
    std::atomic<int> m_clockHours{0};
    // Declared last, so it is destroyed first, while the context, the backend and the clock hours
    // it uses still exist.
    std::unique_ptr<ResourceControllerRmlUiRenderInterface> m_interface;
};

TEST(RemoteImageSourceTest, OnlyAddressesWithASchemeCharacterAndARestAreRemote)
{
    struct Case {
        std::string_view source;
        bool remote;
    };
    for (const Case& c : {Case{"https://h/p.png", true}, Case{"a b://x", true}, Case{"+://x", true},
                          Case{"://h/p.png", false}, Case{"https://", false}, Case{" ://x", false},
                          Case{"C:\\images\\p.png", false}, Case{"C:/images/p.png", false},
                          Case{"svg/close-icon.svg", false}, Case{"", false}}) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(isRemoteImageSource(c.source), c.remote);
    }
}

TEST_F(ImageCacheTest, RegisteringTwiceKeepsTheFirstSizeAndLocalSourcesLoadAtOnce)
{
    const std::string source = serve("/img/wide.png", test::solidPng(1000, 500, {200, 100, 50, 255}));
    // The result tells whether the source was known before: false for the new one, true for the
    // second call, whose {10, 10} is ignored. The later size of 356 x 178 shows that the first
    // limit was used.
    EXPECT_FALSE(m_interface->registerRemoteImage(source, kThumbnailSize));
    EXPECT_TRUE(m_interface->registerRemoteImage(source, {10, 10}));
    EXPECT_EQ(m_interface->remoteImageState(source), RemoteImageState::kRegistered);

    Rml::Vector2i dimensions;
    const Rml::TextureHandle texture = loadRemote(*m_interface, source, dimensions);
    EXPECT_NE(texture, kPlaceholder);
    EXPECT_EQ(dimensions, (Rml::Vector2i{356, 178}));
    EXPECT_EQ(m_context.textureSizes.at(static_cast<quarn::gfx::TextureHandle>(texture)), (quarn::gfx::SizeI{356, 178}));
    // Four bytes for each pixel of the scaled image: 356 x 178 x 4 = 253472. Neither the 1000 x
    // 500 original nor the placeholder is counted.
    EXPECT_EQ(m_interface->imageBytesInUse(), 356u * 178u * 4u);
    EXPECT_EQ(requestsFor("/img/wide.png"), 1u);

    // Not remote: nothing registered, loaded synchronously through the file interface.
    EXPECT_FALSE(m_interface->registerRemoteImage("svg/close-icon.svg", kThumbnailSize));
    // Registering a local source returns false as a new remote one does, so only the state tells
    // the two apart.
    EXPECT_EQ(m_interface->remoteImageState("svg/close-icon.svg"), RemoteImageState::kNotRegistered);
    // The very next handle, so no placeholder or other texture was made in between.
    EXPECT_EQ(m_interface->LoadTexture(dimensions, "svg/close-icon.svg"), texture + 1);
    EXPECT_EQ(dimensions, (Rml::Vector2i{24, 24}));
}

TEST_F(ImageCacheTest, OneLoadPerSourceAndDestructionDropsWaitingLoads)
{
    // The first address is held at the server, so the loads behind it wait in the queue.
    const std::string held = serve("/img/held.png", test::solidPng(4, 4, {1, 2, 3, 255}));
    // Long enough to keep the first load under way during all the checks below, up to the
    // destruction of the interface.
    m_backend->faults().setRouteDelay(RouteMatch{"/img/held.png", "GET", {}}, 4s);
    const std::string queued = serve("/img/queued.png", test::solidPng(4, 4, {1, 2, 3, 255}));
    const std::string alsoQueued = serve("/img/also-queued.png", test::solidPng(4, 4, {1, 2, 3, 255}));
    for (const auto& source : {held, queued, alsoQueued})
        ASSERT_FALSE(m_interface->registerRemoteImage(source, kThumbnailSize));

    Rml::Vector2i dimensions;
    EXPECT_EQ(m_interface->LoadTexture(dimensions, held), kPlaceholder);
    EXPECT_EQ(dimensions, kThumbnailSize); // the placeholder's own size
    // Waits until the request is at the server. From then on the load is certainly running, and
    // the second `LoadTexture` must join it and not start another.
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return requestsFor("/img/held.png") == 1; }, kGuard));
    EXPECT_EQ(m_interface->LoadTexture(dimensions, held), kPlaceholder);
    EXPECT_EQ(m_interface->remoteImageState(held), RemoteImageState::kLoading);
    EXPECT_EQ(m_interface->LoadTexture(dimensions, queued), kPlaceholder);
    EXPECT_EQ(m_interface->LoadTexture(dimensions, alsoQueued), kPlaceholder);

    // Destroyed with one load running and two waiting. The counts below show that the waiting ones
    // never reached the server.
    m_interface.reset();
    EXPECT_EQ(requestsFor("/img/held.png"), 1u);
    EXPECT_EQ(requestsFor("/img/queued.png"), 0u);
    EXPECT_EQ(requestsFor("/img/also-queued.png"), 0u);
}

TEST_F(ImageCacheTest, ASemiTransparentImageComesBackFromTheDiskByteForByte)
{
    const std::string source = serve("/img/half.png", test::solidPng(30, 20, {200, 100, 50, 128}));
    ASSERT_FALSE(m_interface->registerRemoteImage(source, kThumbnailSize));
    Rml::Vector2i dimensions;
    const auto downloaded = static_cast<quarn::gfx::TextureHandle>(loadRemote(*m_interface, source, dimensions));
    const auto downloadedBytes = m_context.textures.at(downloaded).bytes();
    // Red is 200 x 128 / 255 = 100.4, stored as 100. With such rounding, any difference on the way
    // to the file and back would show up in the byte comparison below.
    EXPECT_EQ(downloadedBytes[0], 100); // premultiplied
    // Destruction drops writes still waiting: wait for the file first.
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil(
        [&] { return !loadCachedImage(cacheFile(source), std::nullopt, std::chrono::system_clock::now()).empty(); }, kGuard));
    m_interface.reset();

    // The new interface has no decoded images, so its load has to come from the disk; the request
    // count staying at 1 confirms it.
    m_interface = makeInterface();
    ASSERT_FALSE(m_interface->registerRemoteImage(source, kThumbnailSize));
    const auto fromDisk = static_cast<quarn::gfx::TextureHandle>(loadRemote(*m_interface, source, dimensions));
    EXPECT_EQ(requestsFor("/img/half.png"), 1u);
    const auto diskBytes = m_context.textures.at(fromDisk).bytes();
    EXPECT_TRUE(std::ranges::equal(diskBytes, downloadedBytes));
}

// The cache is part of the user's save folder: its folder and files are the user's only, an older
// folder or file that others could read included.
TEST_F(ImageCacheTest, TheCacheFolderAndItsFilesAreTheUsersOnly)
{
    // Under this umask new folders and files would normally get 0755 and 0644. The stricter modes
    // checked below must therefore come from the cache and not from the environment of the test
    // run.
    const tovlin::test::ScopedUmask umask(022);
    const std::string source = serve("/img/private.png", test::solidPng(30, 20, {200, 100, 50, 255}));
    std::filesystem::create_directory(m_folder.path() / "img_cache");
    std::filesystem::permissions(m_folder.path() / "img_cache", std::filesystem::perms(0755));
    // The planted text cannot be decoded, so the load has to download the image and replace the
    // file, although one with the right name is already there.
    m_folder.write("img_cache/" + cacheFile(source).filename().string(), "not an image");
    std::filesystem::permissions(cacheFile(source), std::filesystem::perms(0644));

    ASSERT_FALSE(m_interface->registerRemoteImage(source, kThumbnailSize));
    Rml::Vector2i dimensions;
    (void)loadRemote(*m_interface, source, dimensions);
    // The old file gives an empty image, so a non-empty one means that the new file is in place.
    // Checking the modes earlier could still see the old file.
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil(
        [&] { return !loadCachedImage(cacheFile(source), std::nullopt, std::chrono::system_clock::now()).empty(); }, kGuard));
    EXPECT_EQ(tovlin::test::fileMode(m_folder.path() / "img_cache"), 0700u);
    EXPECT_EQ(tovlin::test::fileMode(cacheFile(source)), 0600u);
}

TEST_F(ImageCacheTest, CacheFilesAreUsedFor168HoursThenDownloadedAgain)
{
    const std::string source = serve("/img/aged.png", test::solidPng(8, 8, {9, 9, 9, 255}));
    // A file of another colour in the cache: it is what a load shows while it is young enough.
    const auto file = cacheFile(source);
    std::filesystem::create_directories(file.parent_path());
    {
        // The size tells where an image came from: 5 x 5 from the planted file, 8 x 8 from the
        // server.
        const std::string cached = test::solidPng(5, 5, {1, 1, 1, 255});
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(cached.data(), 1, cached.size(), out);
        std::fclose(out);
    }
    struct Case {
        int hoursLater;
        Rml::Vector2i dimensions;
        std::size_t requests;
    };
    // The younger case has to come first, as the second one downloads the image. Both stay an hour
    // away from the limit because the clock runs on during the test; the exact edge is tested on
    // `loadCachedImage` itself.
    for (const Case& c : {Case{167, {5, 5}, 0}, Case{169, {8, 8}, 1}}) {
        SCOPED_TRACE(c.hoursLater);
        m_clockHours = c.hoursLater;
        // A new interface for each case, since a decoded image kept in memory would answer without
        // looking at the file's age.
        auto renderInterface = makeInterface();
        ASSERT_FALSE(renderInterface->registerRemoteImage(source, kThumbnailSize));
        Rml::Vector2i dimensions;
        loadRemote(*renderInterface, source, dimensions);
        EXPECT_EQ(dimensions, c.dimensions);
        EXPECT_EQ(requestsFor("/img/aged.png"), c.requests);
    }
}

TEST_F(ImageCacheTest, TheAddressEndingChoosesTheDecoder)
{
    const std::string webp = test::solidWebp(6, 3, {1, 2, 3, 255});
    struct Case {
        std::string source;
        RemoteImageState state;
    };
    // Both bodies are the same valid WebP. The second address ends in its query and not in
    // ".webp", so the WebP decoder is not chosen and the load fails.
    for (const Case& c : {Case{serve("/img/p.webp", webp), RemoteImageState::kLoaded},
                          Case{serve("/img/q.webp", webp) + "?size=large", RemoteImageState::kFailed}}) {
        SCOPED_TRACE(c.source);
        ASSERT_FALSE(m_interface->registerRemoteImage(c.source, kThumbnailSize));
        Rml::Vector2i dimensions;
        loadRemote(*m_interface, c.source, dimensions);
        EXPECT_EQ(m_interface->remoteImageState(c.source), c.state);
    }
}

TEST_F(ImageCacheTest, AFailedDownloadKeepsThePlaceholderWithoutRetry)
{
    // The status switch comes first, so it is the one the first request meets.
    m_backend->faults().setRouteStatus(RouteMatch{"/img/broken.png", "GET", {}}, 500, 1);
    const std::string source = serve("/img/broken.png", test::solidPng(4, 4, {1, 2, 3, 255}));
    ASSERT_FALSE(m_interface->registerRemoteImage(source, kThumbnailSize));
    Rml::Vector2i dimensions;
    EXPECT_EQ(loadRemote(*m_interface, source, dimensions), kPlaceholder);
    EXPECT_EQ(dimensions, kThumbnailSize);
    EXPECT_EQ(m_interface->remoteImageState(source), RemoteImageState::kFailed);
    EXPECT_EQ(m_interface->LoadTexture(dimensions, source), kPlaceholder);
    // Gives a retry the chance to start before the requests are counted. Without it the count
    // could be right merely because nothing had run yet.
    ASSERT_TRUE(tovlin::test::runQueuedMessages(kGuard));
    EXPECT_EQ(requestsFor("/img/broken.png"), 1u);
    EXPECT_FALSE(std::filesystem::exists(cacheFile(source)));

    // A failed entry stays failed until it is evicted, even when a reload is allowed.
    m_interface->allowImageReload(source);
    // Allowing a reload does not clear the failure, so this call returns the placeholder and sends
    // nothing.
    EXPECT_EQ(m_interface->LoadTexture(dimensions, source), kPlaceholder);
    EXPECT_EQ(requestsFor("/img/broken.png"), 1u);
}

// A list that is gone leaves behind only what is kept and the decoded images, which the eviction
// drops; the rest registers anew.
TEST_F(ImageCacheTest, ForgettingAListKeepsTheKeptAddressesAndTheDecodedImages)
{
    m_backend->faults().setRouteStatus(RouteMatch{"/img/gone-failed.png", "GET", {}}, 500, 1);
    const std::string failed = serve("/img/gone-failed.png", test::solidPng(4, 4, {1, 2, 3, 255}));
    const std::string loaded = serve("/img/shown.png", test::solidPng(4, 4, {1, 2, 3, 255}));
    // Registered but not loaded in this test, so it has no decoded image and survives only because
    // it is on the list to keep.
    const std::string kept = m_backend->baseUrl() + "/img/queued.png";
    std::vector<std::string> gone;
    for (int index = 0; index < 100; ++index)
        gone.push_back(m_backend->baseUrl() + "/img/gone" + std::to_string(index) + ".png");
    for (const auto& source : gone)
        ASSERT_FALSE(m_interface->registerRemoteImage(source, kThumbnailSize));
    for (const auto& source : {failed, loaded, kept})
        ASSERT_FALSE(m_interface->registerRemoteImage(source, kThumbnailSize));
    Rml::Vector2i dimensions;
    loadRemote(*m_interface, failed, dimensions);
    loadRemote(*m_interface, loaded, dimensions);
    ASSERT_EQ(m_interface->remoteImageState(failed), RemoteImageState::kFailed);
    const std::size_t bytes = m_interface->imageBytesInUse();

    // The 100 waiting sources and the failed one go, which makes 101. The loaded one stays
    // although it is not listed, because it has a decoded image, and an unknown address in the
    // list adds no entry.
    EXPECT_EQ(m_interface->forgetRemoteImagesExcept({kept, "https://h/never-registered.png"}), gone.size() + 1);
    for (const auto& source : gone)
        EXPECT_EQ(m_interface->remoteImageState(source), RemoteImageState::kNotRegistered);
    EXPECT_EQ(m_interface->remoteImageState(failed), RemoteImageState::kNotRegistered);
    EXPECT_EQ(m_interface->remoteImageState(kept), RemoteImageState::kRegistered);
    EXPECT_EQ(m_interface->remoteImageState(loaded), RemoteImageState::kLoaded);
    EXPECT_EQ(m_interface->remoteImageState("https://h/never-registered.png"), RemoteImageState::kNotRegistered);
    EXPECT_EQ(m_interface->imageBytesInUse(), bytes);
    // With nothing to keep, the loaded image still stays, so exactly one entry is dropped.
    EXPECT_EQ(m_interface->forgetRemoteImagesExcept({}), 1u); // the kept address, once no longer kept

    // The next list registers them as new; the one that failed loads again.
    EXPECT_FALSE(m_interface->registerRemoteImage(failed, kThumbnailSize));
    EXPECT_TRUE(m_interface->registerRemoteImage(loaded, kThumbnailSize));
    // Forgetting the entry also cleared its failure. The 500 was used up by the first request, so
    // this second one gets the image.
    EXPECT_NE(loadRemote(*m_interface, failed, dimensions), kPlaceholder);
    EXPECT_EQ(requestsFor("/img/gone-failed.png"), 2u);
}

TEST_F(ImageCacheTest, OverTheBudgetTheOldestImagesAreDroppedAndLoadAgainFromTheDisk)
{
    auto configuration = config();
    // Exactly five images: 2048 x 1280 x 4 bytes are 10 MiB. Five fill the budget without
    // exceeding it, and the sixth makes one eviction necessary.
    configuration.memoryBudgetBytes = 50u << 20;
    configuration.evictionPeriod = 5ms;
    m_interface = makeInterface(configuration);
    // Six images of 10 MiB each.
    const std::string body = test::solidPng(2048, 1280, {5, 6, 7, 255});
    std::vector<std::string> sources;
    for (int index = 0; index < 6; ++index) {
        sources.push_back(serve("/img/big" + std::to_string(index) + ".png", body));
        // A limit of {0, 0} means no scaling, so each image keeps its full 10 MiB.
        ASSERT_FALSE(m_interface->registerRemoteImage(sources.back(), {0, 0}));
        Rml::Vector2i dimensions;
        // Each load ends before the next begins, which makes the first source the oldest for
        // certain.
        loadRemote(*m_interface, sources.back(), dimensions);
        ASSERT_EQ(dimensions, (Rml::Vector2i{2048, 1280}));
    }
    // Eviction runs on its own period while messages are pumped, not inside the load, so the sum
    // may stand at 60 MiB for a moment.
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return m_interface->imageBytesInUse() <= (50u << 20); }, kGuard));
    EXPECT_EQ(m_interface->imageBytesInUse(), 50u << 20);
    // An evicted source falls back to registered, not to unknown, so it loads again without a new
    // registration.
    EXPECT_EQ(m_interface->remoteImageState(sources[0]), RemoteImageState::kRegistered);
    for (std::size_t index = 1; index < sources.size(); ++index)
        EXPECT_EQ(m_interface->remoteImageState(sources[index]), RemoteImageState::kLoaded);

    // The dropped image loads again, from the disk.
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil(
        [&] { return !loadCachedImage(cacheFile(sources[0]), std::nullopt, std::chrono::system_clock::now()).empty(); }, kGuard));
    Rml::Vector2i dimensions;
    EXPECT_NE(loadRemote(*m_interface, sources[0], dimensions), kPlaceholder);
    // Still the one request from the first load. This depends on the wait above: without the
    // finished file, the reload would have to go to the server.
    EXPECT_EQ(requestsFor("/img/big0.png"), 1u);
}

/** The engine drawing one img of the source through the fixture's render interface; shut down
    at the end unless the test did so. */
class EngineWithImage {
public:
    EngineWithImage(ResourceControllerRmlUiRenderInterface& renderInterface, const std::string& source)
    {
        // Set before `Initialise`, as the engine takes its interfaces when it starts.
        Rml::SetRenderInterface(&renderInterface);
        EXPECT_TRUE(Rml::Initialise());
        m_context = Rml::CreateContext("main", {400, 400});
        Rml::ElementDocument* document =
            m_context->LoadDocumentFromMemory("<rml><body><img src=\"" + source + "\"/></body></rml>", "test.rml");
        // A constructor cannot use the ASSERT macros, which return from the function, so the
        // document is checked once more before it is shown.
        EXPECT_NE(document, nullptr);
        if (document)
            document->Show();
    }
    ~EngineWithImage() { shutdown(); }
    // A copy's destructor would shut down the engine while the first object still uses it.
    EngineWithImage(const EngineWithImage&) = delete;
    EngineWithImage& operator=(const EngineWithImage&) = delete;

    // Updates before rendering, so that the layout is current when it is drawn. Not to be called
    // after `shutdown`, which destroys the context that `m_context` points to.
    void frame()
    {
        m_context->Update();
        m_context->Render();
    }
    void shutdown()
    {
        // The engine gives its textures back through the render interface while it shuts down, so
        // the interface is removed only afterwards.
        Rml::Shutdown();
        Rml::SetRenderInterface(nullptr);
    }

private:
    Rml::Context* m_context = nullptr;
};

/** Runs what is posted to the message thread so far. */
void runPostedMessages()
{
    std::atomic<bool> reached{false};
    // Messages run in the order they were posted, so once the flag is set, everything posted
    // before this call has run.
    juce::MessageManager::callAsync([&reached] { reached = true; });
    EXPECT_TRUE(tovlin::test::pumpMessagesUntil([&] { return reached.load(); }, kGuard));
}

TEST_F(ImageCacheTest, AStoredImageMakesTheEngineLoadItsTextureOnceMore)
{
    const std::string source = serve("/img/row.png", test::solidPng(40, 30, {10, 200, 30, 255}));
    ASSERT_FALSE(m_interface->registerRemoteImage(source, kThumbnailSize));
    EngineWithImage engine(*m_interface, source);

    engine.frame(); // draws the placeholder and starts the download
    ASSERT_FALSE(m_context.culledDraws.empty());
    EXPECT_EQ(m_context.culledDraws.back().texture, kPlaceholder);
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil(
        [&] { return m_interface->remoteImageState(source) == RemoteImageState::kLoaded; }, kGuard));
    // The state turns to loaded before the engine has let go of the placeholder. Drawing without
    // this wait could still show the old texture.
    runPostedMessages(); // the store's posted release

    m_context.culledDraws.clear();
    engine.frame();
    ASSERT_FALSE(m_context.culledDraws.empty());
    const quarn::gfx::TextureHandle loaded = m_context.culledDraws.back().texture;
    EXPECT_NE(loaded, kPlaceholder);
    EXPECT_EQ(m_context.textureSizes.at(loaded), (quarn::gfx::SizeI{40, 30}));
    // The engine dropped its use of the placeholder, but that texture is shared by all sources and
    // must not reach the context's release.
    EXPECT_TRUE(m_context.released.empty()); // the placeholder stays

    // Loaded once: later frames draw the same texture and make none.
    const auto lastTexture = m_context.lastTexture;
    m_context.culledDraws.clear();
    engine.frame();
    ASSERT_FALSE(m_context.culledDraws.empty());
    EXPECT_EQ(m_context.culledDraws.back().texture, loaded);
    // An unchanged last handle shows that the later frame made no texture at all, not just that it
    // drew the same one.
    EXPECT_EQ(m_context.lastTexture, lastTexture);
    EXPECT_EQ(requestsFor("/img/row.png"), 1u);

    // Called by hand so that the released textures can be checked while the fixture is alive. Only
    // the image's texture is among them, not the placeholder.
    engine.shutdown(); // the context gives the texture back
    EXPECT_EQ(m_context.released, (std::vector<quarn::gfx::TextureHandle>{loaded}));

    // Textures of a cached image draw from its pixels, not from copies.
    Rml::Vector2i dimensions;
    // Each call makes a texture of its own, but both handles have to point to the same shared
    // image.
    const auto second = m_interface->LoadTexture(dimensions, source);
    ASSERT_TRUE(m_context.sharedImages.contains(loaded));
    EXPECT_EQ(m_context.sharedImages.at(second), m_context.sharedImages.at(loaded));
}

TEST_F(ImageCacheTest, AReleasePostedAfterShutdownDoesNothing)
{
    const std::string source = serve("/img/late.png", test::solidPng(8, 8, {1, 2, 3, 255}));
    // Holds the answer back long enough for the block below to shut the engine down while the
    // download is still running.
    m_backend->faults().setRouteDelay(RouteMatch{"/img/late.png", "GET", {}}, 500ms);
    ASSERT_FALSE(m_interface->registerRemoteImage(source, kThumbnailSize));
    {
        EngineWithImage engine(*m_interface, source);
        engine.frame(); // the download starts and is held at the server
        ASSERT_EQ(m_interface->remoteImageState(source), RemoteImageState::kLoading);
    } // Rml::Shutdown before the image arrives
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil(
        [&] { return m_interface->remoteImageState(source) == RemoteImageState::kLoaded; }, kGuard));
    runPostedMessages(); // the release reaches an engine that is shut down
    // The engine that knew this source is gone, so there is no texture to release and the call
    // reports false.
    EXPECT_FALSE(Rml::ReleaseTexture(source));
    EXPECT_TRUE(m_context.released.empty());

    // The image stays usable for an engine started again.
    EngineWithImage engine(*m_interface, source);
    // The decoded image is still in the cache, so the first frame of the new engine draws it
    // without a placeholder in between.
    engine.frame();
    ASSERT_FALSE(m_context.culledDraws.empty());
    EXPECT_NE(m_context.culledDraws.back().texture, kPlaceholder);
}

TEST_F(ImageCacheTest, AnImgTakesThePlaceholdersSizeThenAfterOneMoreLayoutTheImages)
{
    const std::string source = serve("/img/own.png", test::solidPng(40, 30, {10, 200, 30, 255}));
    ASSERT_FALSE(m_interface->registerRemoteImage(source, kThumbnailSize));
    ImageElementInstancers instancers; // outlives the engine
    // Set up by hand and not through `EngineWithImage`, because the image elements have to be
    // registered after the engine starts and before the document creates its img.
    Rml::SetRenderInterface(m_interface.get());
    ASSERT_TRUE(Rml::Initialise());
    registerImageElements(instancers);
    // Large enough for the 356 x 320 placeholder to be laid out at its own size.
    Rml::Context* context = Rml::CreateContext("main", {800, 800});
    Rml::ElementDocument* document =
        context->LoadDocumentFromMemory("<rml><body><img id='i' src='" + source + "'/></body></rml>", "test.rml");
    ASSERT_NE(document, nullptr);
    document->Show();
    Rml::Element* img = document->GetElementById("i");
    context->Update();
    context->Render(); // the placeholder, and the download starts
    EXPECT_EQ(img->GetBox().GetSize(), Rml::Vector2f(float(kThumbnailSize.x), float(kThumbnailSize.y)));

    ASSERT_TRUE(tovlin::test::pumpMessagesUntil(
        [&] { return m_interface->remoteImageState(source) == RemoteImageState::kLoaded; }, kGuard));
    runPostedMessages(); // the cache releases the source
    // Cleared right before the update, so the boxes counted below come from the new image size and
    // not from the first layout.
    Rml::Debug::ResetStats();
    context->Update();
    EXPECT_EQ(img->GetBox().GetSize(), Rml::Vector2f(40, 30));
    EXPECT_GT(Rml::Debug::GetStats().boxes_laid_out, 0u);
    Rml::Debug::ResetStats();
    // Two updates with a render between them: had the render asked for the size again, the second
    // update would lay out boxes.
    context->Update();
    context->Render();
    context->Update();
    EXPECT_EQ(Rml::Debug::GetStats().boxes_laid_out, 0u); // exactly one more layout

    // Has to come before the end of the test, as the instancers and the render interface must
    // still exist while the engine frees its elements and textures.
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
}

} // namespace
} // namespace velk::util::rml
