/*
 * Provides a product source backed by a catalogue in memory, and a fixture that shows the product
 * inspect document in a headless engine. The source looks its data up at call time, so a change to
 * the catalogue shows at the next query. The fixture registers the embedded resources, starts the
 * engine on them, loads the document and steps it to its shown state. A binder exists only after
 * `makeBinder`, and is taken down before the engine.
 */
#include "ViewFixture.h"

#include "gfx/RenderContext.h"
#include "resources/EmbeddedResources.h"

#include "dom/ElementData.h"
#include "dom/ElementText.h"

#include <Rml/Element.h>

#include <gtest/gtest.h>

namespace tovlin::test {
namespace {

using velk::model::ProductId;

// Keeps a reference, so the catalogue must outlive the source. Products and contents are handed
// out as pointers into the catalogue's maps, valid until that entry is erased; import states and
// tasks are returned as copies.
class CatalogueSource final : public velk::util::rml::ProductInspectSource {
public:
    explicit CatalogueSource(const InspectCatalogue& catalogue) : m_catalogue(catalogue) {}

    const velk::model::ProductData* getProduct(ProductId id) const override
    {
        // Counts unknown ids too; the counter is mutable because the catalogue is const here.
        ++m_catalogue.productLookups;
        const auto found = m_catalogue.products.find(id.value);
        return found != m_catalogue.products.end() ? &found->second : nullptr;
    }
    const std::vector<velk::model::ContentNode>* getProductContents(ProductId id) const override
    {
        const auto found = m_catalogue.contents.find(id.value);
        // Null means the id has no entry, while a product entered with no files gives a pointer to
        // an empty vector.
        return found != m_catalogue.contents.end() ? &found->second : nullptr;
    }
    std::string getInspectSearchFilter() const override { return m_catalogue.searchFilter; }
    bool getIgnoreFileSizeMismatch() const override { return m_catalogue.ignoreFileSizeMismatch; }
    std::optional<velk::model::ImportState> getImportState(ProductId id) const override
    {
        const auto found = m_catalogue.imports.find(id.value);
        return found != m_catalogue.imports.end() ? std::optional(found->second) : std::nullopt;
    }
    std::optional<velk::model::ProductTaskInfo> getProductTaskInfo(ProductId id) const override
    {
        const auto found = m_catalogue.tasks.find(id.value);
        return found != m_catalogue.tasks.end() ? std::optional(found->second) : std::nullopt;
    }
    bool isCheckingInstall(ProductId) const override { return false; }

private:
    const InspectCatalogue& m_catalogue;
};

} // namespace

std::unique_ptr<velk::util::rml::ProductInspectSource> makeCatalogueSource(const InspectCatalogue& catalogue)
{
    return std::make_unique<CatalogueSource>(catalogue);
}

velk::model::ContentNode file(std::string name, std::int64_t size, std::optional<velk::model::FileMismatchKind> issue)
{
    // A file keeps its name in `asset.path` and leaves the node's own name empty; a folder does
    // the reverse and has no asset. So file("a.txt") gives path "a.txt", size 1024 and no
    // mismatch.
    return {.name = {}, .asset = velk::model::ContentInfo{.path = std::move(name), .size = size, .mismatch = issue}, .children = {}};
}

velk::model::ContentNode folder(std::string name, std::vector<velk::model::ContentNode> children)
{
    return {.name = std::move(name), .asset = std::nullopt, .children = std::move(children)};
}

Rml::Testing::HeadlessEngine::Options readingFrom(velk::util::rml::FileInterface& files)
{
    for (const auto& resource : velk::resources::embeddedResources())
        files.store().registerEntry(resource.data, resource.size, {resource.name, resource.nameLength});
    Rml::Testing::HeadlessEngine::Options options;
    // Only the address is passed on, so `files` must outlive the engine. The fixture declares it
    // before `engine_`, so it is built first and destroyed last.
    options.files = &files;
    return options;
}

InspectDocumentFixture::InspectDocumentFixture()
    : engine_(std::make_unique<Rml::Testing::HeadlessEngine>(readingFrom(files)))
    , engine(*engine_)
{
    document = engine.LoadFile("gui/product-inspect.rml");
    // A fatal assertion cannot be used in a constructor, so a failed load is recorded here and
    // leaves `document` null for the test.
    EXPECT_NE(document, nullptr);
    if (document == nullptr)
        return;
    // Shown as the binder shows it: the view slid in.
    if (Rml::Element* view = document->GetElementById("inspect-contents")->GetParentNode())
        view->SetAttribute("open", Rml::String());
    engine.Step(1.0);
    engine.Step(0);
}

void InspectDocumentFixture::makeBinder()
{
    controller.initGfx(quarn::gfx::makeGpuRenderContext());
    controller.makeProductsServiceDataBinder(&engine.GetContext());
}

InspectDocumentFixture::~InspectDocumentFixture()
{
    // The binder was made on the engine's context, and `engine_` is destroyed before `controller`;
    // without this step the binder would outlast that context.
    if (controller.hasProductsServiceDataBinder())
        controller.destroyProductsServiceDataBinder();
}

std::string onlyText(const Rml::Element* element)
{
    if (element == nullptr)
        return "<no element>";
    if (element->GetNumChildren() == 0)
        return "";
    // The type check must come before the cast below. Text beside a child element makes two
    // children and so yields the marker, which keeps a wrong structure apart from an empty
    // element.
    if (element->GetNumChildren() != 1 || !Rml::Detail::IsTextNode(*element->GetFirstChild()))
        return "<not one text node>";
    return static_cast<const Rml::Detail::ElementText*>(element->GetFirstChild())->GetText();
}

} // namespace tovlin::test
