#pragma once

#include "model/ContentNode.h"
#include "model/ProductData.h"
#include "support/TemporaryDirectory.h"
#include "util/model/ControllerContext.h"
#include "util/model/TestSettings.h"
#include "util/rml/FileInterface.h"
#include "util/rml/ProductInspectSource.h"

#include "testing/HeadlessEngine.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovlin::test {

/** What a fixed catalogue holds for the inspector's views; the fixture's source reads it live. */
struct InspectCatalogue {
    std::map<std::uint64_t, velk::model::ProductData> products;
    std::map<std::uint64_t, std::vector<velk::model::ContentNode>> contents;
    std::map<std::uint64_t, velk::model::ImportState> imports;
    std::map<std::uint64_t, velk::model::ProductTaskInfo> tasks;
    std::string searchFilter;
    bool ignoreFileSizeMismatch = false;
    /** How often a view looked a product up (each refresh starts with one). */
    mutable int productLookups = 0;
};

/** A source over a catalogue the test keeps. */
std::unique_ptr<velk::util::rml::ProductInspectSource> makeCatalogueSource(const InspectCatalogue& catalogue);

/** A file node and a folder node of a content tree. */
velk::model::ContentNode file(std::string name, std::int64_t size = 1024,
                              std::optional<velk::model::FileMismatchKind> issue = std::nullopt);
velk::model::ContentNode folder(std::string name, std::vector<velk::model::ContentNode> children);

/** Engine options reading the embedded resources through `files`. */
Rml::Testing::HeadlessEngine::Options readingFrom(velk::util::rml::FileInterface& files);

/** The controller context (no service until `makeBinder`), a headless engine reading the embedded resources and the
    product inspect document loaded from them, with its view slid in. */
struct InspectDocumentFixture {
    InspectDocumentFixture();
    ~InspectDocumentFixture();

    /** Runs an engine update (style, layout) without advancing the clock. */
    void update() { engine.Step(0); }
    /** Gives the controller its (not initialised) service and a binder on the engine's context. */
    void makeBinder();

    TemporaryDirectory saveFolder;
    velk::application::Settings settings = makeControllerSettings(saveFolder.path(), "https://localhost:1");
    velk::util::model::ControllerContext controller{&settings, [](std::string_view) {}};
    velk::util::rml::FileInterface files;
    std::unique_ptr<Rml::Testing::HeadlessEngine> engine_;
    Rml::Testing::HeadlessEngine& engine;
    Rml::ElementDocument* document = nullptr;
    InspectCatalogue catalogue;
};

/** The text of an element that holds exactly one text node; a marker otherwise. */
std::string onlyText(const Rml::Element* element);

} // namespace tovlin::test
