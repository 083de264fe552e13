#pragma once

#include "FakeCardService.h"
#include "ViewFixture.h"

#include <memory>

namespace tovlin::test {

/** A headless engine reading the embedded resources with a small list document
    ("products-container" scrolling "products-container-cards") and a controller without a service. */
struct CardDocumentFixture {
    CardDocumentFixture();
    ~CardDocumentFixture();

    /** Lays the document out (no time passes) and runs the deferred frame-step work. */
    void frame();

    TemporaryDirectory saveFolder;
    velk::application::Settings settings = makeControllerSettings(saveFolder.path(), "https://localhost:1");
    velk::util::model::ControllerContext controller{&settings, [](std::string_view) {}};
    velk::util::rml::FileInterface files;
    std::unique_ptr<Rml::Testing::HeadlessEngine> engine_;
    Rml::Testing::HeadlessEngine& engine;
    Rml::ElementDocument* document = nullptr;
    Rml::Element* container = nullptr;
    Rml::Element* cards = nullptr;
    std::shared_ptr<FakeCardService> service = std::make_shared<FakeCardService>(&controller);
};

} // namespace tovlin::test
