/*
 * Exercises the element tree: insertion, sibling order, removal, refused children, hooks and
 * lookup. Ownership travels as an ElementPtr: a new element is moved into AppendChild or
 * InsertBefore, which return a raw pointer for further use, and RemoveChild hands the owner back.
 * Where a test must know that an element kept its identity or has died, it watches it through an
 * ObserverPtr.
 */
#include "support/EngineFixture.h"

#include "Rml/EventListener.h"

namespace Rml::Testing {
namespace {

using Tree = EngineFixture;

/** Records the calls of the tree hooks: "<id>:add(<child id>)". */
class HookedElement : public Element {
public:
    HookedElement(const String& id, StringList& log) : Element("div"), m_log(log) { SetId(id); }

protected:
    void OnChildAdd(Element* child) override
    {
        m_log.push_back(GetId() + ":add(" + child->GetId() + ")");
        // An element gets this hook for its own insertion too, with itself as the child. The
        // context is stored at that moment to show that it is already set when the hook runs.
        if (child == this)
            m_contextInOwnAdd = GetContext();
    }
    void OnChildRemove(Element* child) override
    {
        // Reads the child's parent without a null check, so the hook relies on being called before
        // the child is unlinked.
        m_log.push_back(GetId() + ":remove(" + child->GetId() + ") parent=" + child->GetParentNode()->GetId());
    }

public:
    Context* m_contextInOwnAdd = nullptr;

private:
    StringList& m_log;
};

class CountingListener : public EventListener {
public:
    void ProcessEvent(Event&) override { ++events; }
    int events = 0;
};

TEST_F(Tree, InsertsRemovesAndWalksSiblings)
{
    ElementDocument* document = NewDocument();
    Element* list = Add(document, "ul", "list");
    Element* b = Add(list, "li", "b");
    // Going in before b gives a, b. The null reference below then appends c, and d, whose
    // reference is not in this list, also lands at the end: a, b, c, d.
    Element* a = list->InsertBefore(ElementPtr(new Element("li")), b);
    a->SetId("a");
    Element* c = list->InsertBefore(ElementPtr(new Element("li")), nullptr);
    c->SetId("c");
    Element* d = list->InsertBefore(ElementPtr(new Element("li")), document); // not a child: appended
    d->SetId("d");

    ASSERT_EQ(list->GetNumChildren(), 4);
    EXPECT_EQ(list->GetFirstChild(), a);
    EXPECT_EQ(list->GetChild(1), b);
    EXPECT_EQ(list->GetLastChild(), d);
    // With four children the valid indexes are 0 to 3; one past the end and a negative index both
    // give null.
    EXPECT_EQ(list->GetChild(4), nullptr);
    EXPECT_EQ(list->GetChild(-1), nullptr);
    EXPECT_EQ(b->GetNextSibling(), c);
    EXPECT_EQ(b->GetPreviousSibling(), a);
    EXPECT_EQ(a->GetPreviousSibling(), nullptr);
    EXPECT_EQ(d->GetNextSibling(), nullptr);
    EXPECT_TRUE(list->HasChildNodes());
    EXPECT_EQ(c->GetOwnerDocument(), document);
    EXPECT_EQ(c->GetContext(), context);
    EXPECT_EQ(document->GetOwnerDocument(), document);

    // The document's first child is the list itself, so this asks the list to remove itself and
    // gets an empty pointer back.
    EXPECT_FALSE(list->RemoveChild(document->GetChild(0))); // not a child of list
    // Removal cuts the whole subtree off from its document and context, which is why c, a level
    // further down, loses both. The list still keeps its own four children.
    ElementPtr removed = document->RemoveChild(list);
    ASSERT_EQ(removed.get(), list);
    EXPECT_EQ(list->GetParentNode(), nullptr);
    EXPECT_EQ(c->GetOwnerDocument(), nullptr);
    EXPECT_EQ(c->GetContext(), nullptr);
    EXPECT_EQ(list->GetNumChildren(), 4);
}

TEST_F(Tree, DetachAndReattachKeepPointerListenersAndAttributes)
{
    ElementDocument* document = NewDocument();
    Element* container = Add(document, "div", "container");
    Element* card = Add(container, "div", "card");
    Add(container, "div", "other");
    card->SetAttribute("open", "");
    card->SetClass("active", true);
    auto& listener = Keep<CountingListener>();
    card->AddEventListener("click", &listener);
    const ObserverPtr<Element> observed = card->GetObserverPtr();

    // `held` is the sole owner between the two calls. Dropping it here would destroy the card, and
    // the observer below would read null.
    ElementPtr held = container->RemoveChild(card);
    ASSERT_TRUE(held);
    EXPECT_EQ(container->GetNumChildren(), 1);
    Element* back = container->AppendChild(std::move(held));

    EXPECT_EQ(back, card);
    EXPECT_EQ(observed.get(), card);
    EXPECT_EQ(container->GetLastChild(), card); // appended last, not at its former place
    EXPECT_TRUE(card->HasAttribute("open"));
    EXPECT_TRUE(card->IsClassSet("active"));
    card->DispatchEvent("click", {});
    EXPECT_EQ(listener.events, 1);

    // Non-DOM children (scrollbars, the progress fill) are not counted, and DOM children stay before them.
    Element* bar = container->AppendChild(ElementPtr(new Element("scrollbarvertical")), false);
    // The order is now other, card, late, bar. The default count is 3 and the full count 4, and
    // index 3 gives null although the bar sits there. The bar is hidden from sibling walks too, so
    // late has no next sibling.
    Element* late = Add(container, "div", "late");
    EXPECT_EQ(container->GetNumChildren(), 3);
    EXPECT_EQ(container->GetNumChildren(true), 4);
    EXPECT_EQ(container->GetLastChild(), late);
    EXPECT_EQ(container->GetChild(3), nullptr);
    EXPECT_EQ(bar->GetParentNode(), container);
    EXPECT_EQ(bar->GetNextSibling(), nullptr);
    EXPECT_EQ(late->GetNextSibling(), nullptr);
}

TEST_F(Tree, RefusesCyclesDocumentsAndChildrenOfText)
{
    ElementDocument* document = NewDocument();
    Element* outer = Add(document, "div", "outer");
    Element* inner = Add(outer, "div", "inner");
    // The subtree is taken out first so that the test holds outer's owner, with inner still below
    // it. Passing that owner to inner would close a ring with no owner outside it.
    ElementPtr detached = document->RemoveChild(outer);
    const ObserverPtr<Element> watch = outer->GetObserverPtr();

    EXPECT_EQ(inner->AppendChild(std::move(detached)), nullptr); // would own itself
    EXPECT_EQ(Errors("own descendant"), 1u);
    EXPECT_TRUE(watch); // kept until the graveyard is emptied, not destroyed under the caller
    Detail::FlushGraveyard();
    EXPECT_FALSE(watch);

    Element* text = document->AppendChild(document->CreateTextNode("x"));
    EXPECT_EQ(text->AppendChild(ElementPtr(new Element("b"))), nullptr);
    EXPECT_EQ(Errors("text node"), 1u);
    EXPECT_EQ(document->AppendChild(ElementPtr(new ElementDocument("body"))), nullptr);
    EXPECT_EQ(Errors("A document cannot"), 1u);
    Detail::FlushGraveyard();
}

TEST_F(Tree, ChildAddAndRemoveHooksReachTheChildItsParentAndGrandparent)
{
    ElementDocument* document = NewDocument();
    auto* grandparent = static_cast<HookedElement*>(document->AppendChild(ElementPtr(new HookedElement("G", log))));
    Element* parent = grandparent->AppendChild(ElementPtr(new HookedElement("P", log)));
    ElementPtr a(new HookedElement("A", log));
    auto* a_raw = static_cast<HookedElement*>(a.get());
    // B is already below A when A goes into the tree. The expected log has no entry for B: the
    // hooks report the root of the inserted subtree, not what it brings along.
    a->AppendChild(ElementPtr(new HookedElement("B", log)));
    log.clear();

    parent->AppendChild(std::move(a));
    EXPECT_EQ(log, (StringList{"A:add(A)", "P:add(A)", "G:add(A)"}));
    EXPECT_EQ(a_raw->m_contextInOwnAdd, context);

    log.clear();
    ElementPtr removed = parent->RemoveChild(a_raw);
    // All three hooks see P as the parent, so the link is cut after the last of them has run.
    EXPECT_EQ(log, (StringList{"A:remove(A) parent=P", "P:remove(A) parent=P", "G:remove(A) parent=P"}));
}

TEST_F(Tree, FindsElementsByIdAndClassInDocumentOrder)
{
    ElementDocument* document = NewDocument();
    Element* first = Add(document, "div", "first");
    Element* deep = Add(Add(first, "div"), "span", "target");
    Element* second = Add(document, "div", "target");
    // The classes are set in the order deep, second, first, while the search returns first, deep,
    // second. The result therefore follows the tree and not the order of the changes.
    deep->SetClass("row", true);
    second->SetClass("row", true);
    first->SetClass("row", true);

    EXPECT_EQ(document->GetElementById("target"), deep); // deep in the first child wins
    // The search starts at the document even though `second` has the wanted id itself, so the
    // earlier match wins.
    EXPECT_EQ(second->GetElementById("target"), deep);   // searches the whole document
    EXPECT_EQ(document->GetElementById("doc"), document);
    EXPECT_EQ(document->GetElementById("missing"), nullptr);
    EXPECT_EQ(document->GetElementById(""), nullptr);

    ElementList rows;
    document->GetElementsByClassName(rows, "row");
    EXPECT_EQ(rows, (ElementList{first, deep, second}));
    rows.clear();
    // `first` has the class as well but is left out, because the search begins below the element
    // it is called on.
    first->GetElementsByClassName(rows, "row"); // descendants only
    EXPECT_EQ(rows, (ElementList{deep}));

    deep->SetPseudoClass("hover", true);
    // The address runs from the element up to the body, and the unnamed div shows as a bare tag.
    // The hover state is set but left out by default; the call below asks for it and drops the
    // ancestors.
    EXPECT_EQ(deep->GetAddress(), "span#target.row < div < div#first.row < body#doc");
    EXPECT_EQ(deep->GetAddress(true, false), "span#target.row:hover");
}

} // namespace
} // namespace Rml::Testing
