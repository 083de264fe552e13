/*
 * Checks how an element is found by id below a root, and how a holder takes an element out of its
 * parent and puts it back, on small documents in a headless engine.
 */
#include "util/rml/ElementLookup.h"

#include "testing/HeadlessEngine.h"

#include <Rml/Element.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using velk::util::rml::DetachableElement;
using velk::util::rml::findChildElementById;

// Lists direct children only, so one comparison covers both which elements are present and their
// order.
std::vector<std::string> childIds(const Rml::Element* parent)
{
    std::vector<std::string> ids;
    for (int index = 0; index < parent->GetNumChildren(); ++index)
        ids.push_back(parent->GetChild(index)->GetId());
    return ids;
}

TEST(ElementLookupTest, TheFirstDescendantInDocumentOrderMatchesAndTheRootIsNotCompared)
{
    Rml::Testing::HeadlessEngine engine;
    auto* document = engine.Load(R"(<rml><body>
        <div id="root">
          <div id="first"><div><span id="x" class="deep"/></div></div>
          <div id="x" class="second"/>
          <div id="twin"><div id="root"/></div>
        </div></body></rml>)");
    ASSERT_NE(document, nullptr);
    Rml::Element* root = document->GetElementById("root");

    // Two elements have the id x. The span lies deeper but comes first in document order, so it
    // wins over the sibling further down.
    Rml::Element* found = findChildElementById(root, "x");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->IsClassSet("deep"));
    EXPECT_EQ(findChildElementById(root->GetChild(2), "twin"), nullptr); // its own id
    // The start element has this id too and is passed over; the match is the element nested in
    // twin.
    EXPECT_EQ(findChildElementById(root, "root"), root->GetChild(2)->GetChild(0));
    // The start element is itself x and has no children, so nothing is found.
    EXPECT_EQ(findChildElementById(root->GetChild(1), "x"), nullptr);
    EXPECT_EQ(findChildElementById(root, "X"), nullptr);
    EXPECT_EQ(findChildElementById(nullptr, "x"), nullptr);
}

TEST(ElementLookupTest, DetachAndAttachActOnceAndTheElementComesBackLast)
{
    Rml::Testing::HeadlessEngine engine;
    auto* document = engine.Load(R"(<rml><body><div id="p"><i id="one"/><i id="two"/><i id="three"/></div></body></rml>)");
    ASSERT_NE(document, nullptr);
    Rml::Element* parent = document->GetElementById("p");
    Rml::Element* middle = document->GetElementById("two");

    DetachableElement holder(middle);
    EXPECT_TRUE(holder.isAttached());
    holder.detach();
    // The second call must change nothing. While detached, element() is null but get() still gives
    // the held element.
    holder.detach();
    EXPECT_FALSE(holder.isAttached());
    EXPECT_EQ(holder.element(), nullptr);
    EXPECT_EQ(holder.get(), middle);
    EXPECT_EQ(childIds(parent), (std::vector<std::string>{"one", "three"}));

    holder.attach();
    // Already attached, so two must not be inserted again. It now follows three instead of
    // returning to its old place.
    holder.setAttached(true);
    EXPECT_TRUE(holder.isAttached());
    EXPECT_EQ(holder.element(), middle);
    EXPECT_EQ(childIds(parent), (std::vector<std::string>{"one", "three", "two"}));

    // A held element goes with its holder; the document keeps the rest.
    holder.setAttached(false);
    // The holder has two detached at this point, so replacing it drops that element for good,
    // while one stays in the document.
    holder = document->GetElementById("one");
    EXPECT_EQ(childIds(parent), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(holder.get(), document->GetElementById("one"));
    DetachableElement empty(nullptr);
    empty.detach();
    empty.attach();
    EXPECT_EQ(empty.get(), nullptr);
}

} // namespace
} // namespace tovlin::test
