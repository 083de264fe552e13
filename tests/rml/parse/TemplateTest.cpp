/*
 * Checks how template files linked by a document become elements wherever a template tag names
 * them. SetUp registers the template files first and then loads a document that links them,
 * because links are resolved during the load. The tests then fill the document's empty table or
 * its card slot through SetInnerRML and look at the resulting subtrees and warnings. Instances of
 * one template repeat the same ids, so they are searched row by row with FindChildById instead of
 * through the document.
 */
#include "dom/ElementText.h"
#include "support/EngineFixture.h"

namespace Rml::Testing {
namespace {

/** The element below `root` with the id, depth first, the root itself not compared: the
    program's findChildElementById. */
Element* FindChildById(Element* root, const String& id)
{
    for (int i = 0; i < root->GetNumChildren(); ++i) {
        Element* child = root->GetChild(i);
        // A child is compared before its own subtree, so the first match in document order wins.
        if (child->GetId() == id)
            return child;
        if (Element* found = FindChildById(child, id))
            return found;
    }
    // Null means that nothing below root has the id; root's own id does not count.
    return nullptr;
}

/** Whether any text node below `root` holds only whitespace. */
bool HasWhitespaceOnlyText(const Element* root)
{
    for (int i = 0; i < root->GetNumChildren(); ++i) {
        const Element* child = root->GetChild(i);
        if (Detail::IsTextNode(*child)) {
            const String& text = static_cast<const Detail::ElementText*>(child)->GetText();
            // An empty text node counts as whitespace-only too, since nothing is found in it. The
            // bytes of a no-break space are not in the set, so such text counts as content.
            if (text.find_first_not_of(" \t\r\n") == String::npos)
                return true;
        }
        if (HasWhitespaceOnlyText(child))
            return true;
    }
    return false;
}

/** A document linking the templates of the program's tables, indented as the program's files are. */
class Templates : public EngineFixture {
protected:
    void SetUp() override
    {
        // The base must be set up first, since the lines below use its files and context.
        EngineFixture::SetUp();
        // The content attribute names the id "content", which no element in this body has. A later
        // test relies on that to see children of the tag dropped.
        files.Add("gui/asset-row-template.rml", R"rml(<template name="asset-row" content="content">
    <head>
        <link type="text/rcss" href="/css/template-only.rcss"/>
    </head>
    <body>
        <tr class="asset-row">
            <td id="td-file-name">
                <div>
                    <svg id="expand-icon" src="/svg/asset-expand-icon.svg"/>
                    <span id="file-name-label"></span>
                </div>
            </td>
            <td id="td-file-size"><span id="file-size-label"></span></td>
        </tr>
    </body>
</template>)rml");
        // The template's name differs from its file name; template tags refer to the name, links
        // to the file.
        files.Add("gui/status-sub-row-template.rml", R"rml(<template name="status-sub-row-contents">
    <head/>
    <body>
        <tr class="tr-status sub-row"><td id="td-label"/></tr>
    </body>
</template>)rml");
        // Here content names an element that exists, the inner div, so children of a card tag have
        // a place to go.
        files.Add("gui/card-template.rml", R"rml(<template name="card" content="card-extra">
<head/>
<body>
    <div class="card-root">
        <span id="tittle">Example</span>
        <div id="card-extra"/>
    </div>
</body>
</template>)rml");
        // The body refers to its own template, which would expand without end if nothing stopped
        // it.
        files.Add("gui/loop-template.rml", R"rml(<template name="loop"><head/><body>
    <div class="loop"><template src="loop"/></div>
</body></template>)rml");
        // Links are given both rooted and relative to gui/. The last one names a file that was not
        // added, and the document must load all the same.
        files.Add("gui/inspect.rml", R"rml(<rml>
<head>
    <title>Inspect</title>
    <link type="text/template" href="/gui/asset-row-template.rml"/>
    <link type="text/template" href="status-sub-row-template.rml"/>
    <link type="text/template" href="card-template.rml"/>
    <link type="text/template" href="loop-template.rml"/>
    <link type="text/template" href="missing-template.rml"/>
</head>
<body id="inspect">
    <table id="table">
    </table>
    <div id="card-slot"/>
    <template src="card">
        <span class="from-document">Extra</span>
    </template>
</body>
</rml>)rml");
        document = context->LoadDocument("gui/inspect.rml");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use document
        // and table without checking them.
        ASSERT_NE(document, nullptr);
        table = document->GetElementById("table");
    }

    ElementDocument* document = nullptr;
    Element* table = nullptr;
};

TEST_F(Templates, InnerRmlInstancesTemplatesAsIndependentSubtrees)
{
    // Each template tag is replaced by the content of the template's body, so the table gets two
    // tr children and no template element.
    table->SetInnerRML(R"rml(<template src="asset-row"></template><template src="asset-row"></template>)rml");
    ASSERT_EQ(table->GetNumChildren(), 2);
    Element* first = table->GetChild(0);
    Element* second = table->GetChild(1);
    EXPECT_EQ(first->GetTagName(), "tr");
    EXPECT_TRUE(first->IsClassSet("asset-row"));
    Element* first_label = FindChildById(first, "file-name-label");
    Element* second_label = FindChildById(second, "file-name-label");
    ASSERT_NE(first_label, nullptr);
    ASSERT_NE(second_label, nullptr);
    EXPECT_NE(first_label, second_label);
    // Filling the label of the first row must leave the second row's label empty, which shows that
    // the instances share no elements.
    first_label->SetInnerText("a.pak");
    EXPECT_EQ(second_label->GetNumChildren(), 0);
    EXPECT_EQ(FindChildById(first, "expand-icon")->GetAttribute<String>("src", ""), "/svg/asset-expand-icon.svg");
    // The template's own links are ignored: only the document's sheets apply.
    EXPECT_TRUE(Detail::GetDocumentData(*document)->style_sheet_sources.empty());

    // Rows are taken out as prototypes and cloned, as the asset table does.
    ElementPtr prototype = table->RemoveChild(table->GetLastChild());
    // The prototype was removed from the table and is owned here; the clone is a separate element
    // that the table takes over.
    Element* clone = table->AppendChild(prototype->Clone());
    EXPECT_NE(FindChildById(clone, "file-size-label"), nullptr);

    // An unknown template yields no element, yet the previous rows are still replaced: the table
    // ends up empty.
    table->SetInnerRML(R"rml(<template src="no-such-row"></template>)rml");
    EXPECT_EQ(table->GetNumChildren(), 0);
    EXPECT_EQ(Warnings("unknown template 'no-such-row'"), 1u);
}

TEST_F(Templates, AChangeToOneInstanceLeavesTheOthersAndLaterInstancesAsTheTemplateSaysThem)
{
    const String row = R"rml(<template src="asset-row"></template>)rml";
    // The first row is changed in many ways, the second only in its class names, and the third is
    // left alone as the reference.
    table->SetInnerRML(row + row + row);
    ASSERT_EQ(table->GetNumChildren(), 3);
    Element* changed = table->GetChild(0);
    Element* icon = FindChildById(changed, "expand-icon");
    Element* label = FindChildById(changed, "file-name-label");
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(label, nullptr);

    // Every way an attribute changes: class setters, attribute setters, the id, removal, and a
    // value written through the pointer GetAttribute hands out.
    changed->SetClass("row--even", true);
    changed->SetClass("asset-row", false);
    icon->SetAttribute("src", String("/svg/other.svg"));
    *icon->GetAttribute("id") = Variant(String("written"));
    label->SetId("renamed");
    FindChildById(changed, "td-file-size")->RemoveAttribute("id");
    table->GetChild(1)->SetClassNames("asset-row selected");

    EXPECT_EQ(changed->GetClassNames(), "row--even");
    EXPECT_EQ(icon->GetAttribute<String>("src", ""), "/svg/other.svg");
    EXPECT_EQ(icon->GetAttribute<String>("id", ""), "written");
    EXPECT_EQ(label->GetId(), "renamed");
    EXPECT_EQ(table->GetChild(1)->GetClassNames(), "asset-row selected");

    table->AppendChild(table->GetChild(2)->Clone());
    // This replaces the children of the changed row, so icon and label must not be used from here
    // on. The row itself stays in place with its class "row--even".
    table->GetFirstChild()->SetInnerRML(row); // a later instance, inside the changed one
    // The untouched third row, its clone, and the new instance inside the changed row must all
    // still match the template file.
    for (Element* other : {table->GetChild(2), table->GetChild(3), table->GetFirstChild()->GetFirstChild()}) {
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->GetClassNames(), "asset-row");
        EXPECT_EQ(other->GetAttribute<String>("class", ""), "asset-row");
        Element* other_icon = FindChildById(other, "expand-icon");
        ASSERT_NE(other_icon, nullptr);
        EXPECT_EQ(other_icon->GetAttribute<String>("src", ""), "/svg/asset-expand-icon.svg");
        EXPECT_NE(FindChildById(other, "file-name-label"), nullptr);
        EXPECT_NE(FindChildById(other, "td-file-size"), nullptr);
        // The template's tr carries only a class, so one attribute means that nothing has leaked
        // in from the changed rows.
        EXPECT_EQ(other->GetAttributes().size(), 1u);
    }
}

TEST_F(Templates, WhitespaceOnlyTextMakesNoNode)
{
    EXPECT_EQ(Warnings("missing-template.rml"), 1u); // a link that cannot be read is only a warning
    EXPECT_FALSE(HasWhitespaceOnlyText(document));
    // The table's markup holds only a line break and indentation, which leaves it without
    // children.
    EXPECT_EQ(table->GetNumChildren(), 0);

    // Line breaks and indentation surround all five tags, so a count above five would mean that
    // whitespace had become nodes.
    table->SetInnerRML(R"rml(
        <template src="asset-row"></template>
        <template src="asset-row"></template>
        <template src="asset-row"></template>
        <template src="asset-row"></template>
        <template src="status-sub-row-contents"></template>
    )rml");
    ASSERT_EQ(table->GetNumChildren(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(table->GetChild(i)->IsClassSet("asset-row")) << i;
    EXPECT_TRUE(table->GetChild(4)->IsClassSet("sub-row"));
    EXPECT_FALSE(HasWhitespaceOnlyText(table));

    Element* slot = document->GetElementById("card-slot");
    slot->SetInnerRML(R"rml(<template src="card"> </template>)rml");
    ASSERT_EQ(slot->GetNumChildren(), 1);
    EXPECT_TRUE(slot->GetFirstChild()->IsClassSet("card-root"));

    // The space between the second and third span is dropped, giving three children, while " x "
    // keeps its spaces because it holds a letter. A no-break space counts as content as well.
    slot->SetInnerRML("<span>a&nbsp;b</span><span> x </span> <span>c</span>");
    ASSERT_EQ(slot->GetNumChildren(), 3);
    EXPECT_EQ(static_cast<const Detail::ElementText*>(slot->GetChild(0)->GetFirstChild())->GetText(), "a\xC2\xA0" "b");
    EXPECT_EQ(static_cast<const Detail::ElementText*>(slot->GetChild(1)->GetFirstChild())->GetText(), " x ");
}

TEST_F(Templates, ChildrenOfTheTemplateTagGoIntoTheContentElement)
{
    // In the document: the instance replaces the tag, its children went into "card-extra".
    Element* instance = document->GetLastChild();
    ASSERT_TRUE(instance->IsClassSet("card-root"));
    EXPECT_EQ(DumpTreeOf(*instance), "div.card-root\n"
                                     "  span#tittle\n"
                                     "    \"Example\"\n"
                                     "  div#card-extra\n"
                                     "    span.from-document\n"
                                     "      \"Extra\"\n");

    // The asset-row template has no element with the id "content", so the span is dropped with a
    // warning while the row itself is still inserted.
    table->SetInnerRML(R"rml(<template src="asset-row"><span>lost</span></template>)rml");
    EXPECT_EQ(table->GetNumChildren(), 1);
    EXPECT_EQ(Warnings("has no content element"), 1u);
}

TEST_F(Templates, ATemplateThatContainsItselfStops)
{
    // The outer tag expands once to div.loop; the tag inside it is dropped with a single warning,
    // which leaves the div empty.
    table->SetInnerRML(R"rml(<template src="loop"></template>)rml");
    EXPECT_EQ(DumpTreeOf(*table), "table#table\n"
                                  "  div.loop\n");
    EXPECT_EQ(Warnings("contains itself"), 1u);
}

TEST_F(Templates, ATemplateFileThatDoesNotParseIsLeftOut)
{
    // The first file fails because its div is not closed, the second because its template has no
    // name.
    files.Add("gui/broken-template.rml", R"rml(<template name="broken"><body><div></body></template>)rml");
    files.Add("gui/nameless-template.rml", R"rml(<template><body><div/></body></template>)rml");
    files.Add("gui/second.rml", R"rml(<rml><head>
        <link type="text/template" href="broken-template.rml"/>
        <link type="text/template" href="nameless-template.rml"/>
        <link type="text/template" href="asset-row-template.rml"/>
    </head><body id="second"><template src="broken"/></body></rml>)rml");
    ElementDocument* second = context->LoadDocument("gui/second.rml");
    ASSERT_NE(second, nullptr);
    // The body's only child was a tag for the broken template, so the document loads but stays
    // empty.
    EXPECT_EQ(second->GetNumChildren(), 0);
    EXPECT_EQ(Warnings("Template file 'gui/broken-template.rml': line"), 1u);
    EXPECT_EQ(Warnings("holds no <template name"), 1u);
    EXPECT_EQ(Warnings("unknown template 'broken'"), 1u);
    // A template file already loaded is not read again.
    EXPECT_EQ(std::ranges::count(files.RequestedPaths(), String("gui/asset-row-template.rml")), 1);
}

} // namespace
} // namespace Rml::Testing
