/*
 * Drives a texteditor element in a headless engine with clicks, keys and text, and reads the
 * outcome from its value and selection attributes and from logged events. The fixture adds the
 * font to the render context first, because the harness needs the font's index. Keys sent through
 * the context reach the focused element, so tests click the editor before typing; to reach an
 * unfocused or disabled editor they dispatch events on the element itself. Time moves only through
 * Step, which lets the last tests follow the caret's blink and fade without waiting.
 */
#include "util/rml/elements/OwnElementsHarness.h"

#include <Rml/ElementDocument.h>
#include <Rml/ElementScroll.h>
#include <Rml/Event.h>
#include <Rml/EventListener.h>
#include <Rml/Input.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace velk::util::rml {
namespace {

using Rml::Input::KeyIdentifier;
namespace Input = Rml::Input;

/** Records the events it hears: type and, for "change", the value. */
struct EventLog final : Rml::EventListener {
    void ProcessEvent(Rml::Event& event) override
    {
        // A change is logged as "change=world!", other events by type alone. A change without a
        // value parameter shows up as "change=?".
        lines.push_back(event.GetType() + (event.GetType() == "change"
                                               ? "=" + event.GetParameter<Rml::String>("value", "?")
                                               : std::string()));
    }
    std::vector<std::string> lines;
};

std::string fontBytes()
{
    // A temporary file interface is enough, since the bytes are read into a string that outlives
    // it.
    FileInterface files;
    test::registerEmbeddedResources(files);
    std::string bytes;
    files.LoadFile("fonts/inter.ttf", bytes);
    return bytes;
}

class TextEditorElementTest : public ::testing::Test {
protected:
    TextEditorElementTest()
    {
        auto font = m_renderContext->addFont(quarn::gfx::FontSource(
            "default", std::span(reinterpret_cast<const std::uint8_t*>(m_fontBytes.data()), m_fontBytes.size())));
        // A constructor cannot use a fatal assertion, so a failure is recorded here and the
        // harness still gets index 0 instead of the value of a failed result.
        EXPECT_TRUE(font.hasValue()) << m_fontBytes.size() << (font ? std::string_view() : font.error().message());
        m_harness.emplace(*m_renderContext, font ? font.value() : 0);
        // The bars get their thickness from this sheet; the scrollbar test tells a shown bar from
        // a missing one by a size above zero.
        m_harness->addFile("test://editor.rcss", "scrollbarvertical { width: 8px; } scrollbarhorizontal { height: 6px; }");
    }

    /** Loads a document with one editor of the attributes and extra style, 200 px wide. */
    Rml::Element* load(const std::string& attributes, const std::string& style = "")
    {
        // The second div can take focus, which gives a test somewhere to move it when the editor
        // has to blur.
        Rml::ElementDocument* document = m_harness->load(
            "<rml><head><link type='text/rcss' href='test://editor.rcss'/></head>"
            "<body style='display: block; margin: 0; padding: 10px;'><texteditor id='e' " + attributes +
            " style='display: block; width: 200px; font-size: 14px; line-height: 20px; color: #ffffff; " + style +
            "'/><div id='other' style='display: block; height: 20px; focus: auto; tab-index: auto;'/></body></rml>");
        EXPECT_NE(document, nullptr);
        Rml::Element* editor = document != nullptr ? document->GetElementById("e") : nullptr;
        if (editor != nullptr) {
            // The listeners are added after loading, so events sent while the document was being
            // built are not in the log.
            editor->AddEventListener("change", &m_events);
            editor->AddEventListener("select", &m_events);
        }
        return editor;
    }

    void key(KeyIdentifier identifier, int modifiers = 0) { m_harness->context().ProcessKeyDown(identifier, modifiers); }
    void type(const std::string& text) { m_harness->engine().Type(text); }
    void step() { m_harness->engine().Step(0); }
    Rml::Element* focus() { return m_harness->context().GetFocusElement(); }
    static std::string value(Rml::Element* editor) { return editor->GetAttribute<Rml::String>("value", ""); }
    static std::pair<int, int> selection(Rml::Element* editor)
    {
        // The default of -1 cannot be mistaken for a real index, so a missing attribute differs
        // from a caret at 0.
        return {editor->GetAttribute<int>("selectionStart", -1), editor->GetAttribute<int>("selectionEnd", -1)};
    }

    // Declared ahead of the harness that draws through it, and so destroyed after it.
    std::unique_ptr<quarn::gfx::RenderContext> m_renderContext = quarn::gfx::makeGpuRenderContext();
    std::string m_fontBytes = fontBytes();
    EventLog m_events; // outlives the engine's elements
    std::optional<test::OwnElementsHarness> m_harness;
};

TEST_F(TextEditorElementTest, TheTagMatchesInAnyCase)
{
    // The inspect document writes <TextEditor>; tag names are read in lower case.
    Rml::ElementDocument* document = m_harness->load("<rml><body><TextEditor id='e'/></body></rml>");
    ASSERT_NE(document, nullptr);
    // The cast gives null both for a missing element and for a plain one, so this also proves that
    // the tag created the program's own type.
    EXPECT_NE(dynamic_cast<TextEditorElement*>(document->GetElementById("e")), nullptr);
}

TEST_F(TextEditorElementTest, ValueSendsChangeAndTheCaretKeepsItsIndex)
{
    Rml::Element* editor = load("value='hello'");
    ASSERT_NE(editor, nullptr);
    m_harness->engine().Click(*editor);
    ASSERT_EQ(focus(), editor);
    key(Input::KI_END);
    key(Input::KI_LEFT);
    key(Input::KI_LEFT);
    // End puts the caret at 5 and two steps left bring it to 3. Equal start and end mean a caret
    // without a selection.
    EXPECT_EQ(selection(editor), std::make_pair(3, 3));
    m_events.lines.clear();

    editor->SetAttribute("value", std::string("world!"));
    EXPECT_EQ(value(editor), "world!");
    // The event must arrive during SetAttribute, as no update runs in between, and exactly once.
    EXPECT_EQ(std::count(m_events.lines.begin(), m_events.lines.end(), "change=world!"), 1);
    EXPECT_EQ(selection(editor), std::make_pair(3, 3));
    type("X");
    // The typed letter shows that the real caret, not just the attribute, stayed at 3: "wor", "X",
    // "ld!".
    EXPECT_EQ(value(editor), "worXld!");
}

TEST_F(TextEditorElementTest, TypingOverASelectionLeavesTheClipboardAndCtrlCCopies)
{
    Rml::Element* editor = load("value='hello'");
    ASSERT_NE(editor, nullptr);
    m_harness->engine().Click(*editor);
    key(Input::KI_HOME);
    key(Input::KI_RIGHT, Input::KM_SHIFT);
    key(Input::KI_RIGHT, Input::KM_SHIFT);
    // "he" is selected, so typing replaces two letters with one. The clipboard check after it
    // makes sure this does not act as a cut.
    type("c");
    EXPECT_EQ(value(editor), "cllo");
    EXPECT_EQ(m_harness->system().Clipboard(), "");

    key(Input::KI_A, Input::KM_CTRL);
    key(Input::KI_C, Input::KM_CTRL);
    EXPECT_EQ(m_harness->system().Clipboard(), "cllo");
    key(Input::KI_X, Input::KM_CTRL);
    EXPECT_EQ(value(editor), "");
    // The cut left the editor empty, and each paste leaves the caret behind its text, so the
    // second one appends.
    key(Input::KI_V, Input::KM_CTRL);
    key(Input::KI_V, Input::KM_CTRL);
    EXPECT_EQ(value(editor), "cllocllo");
    key(Input::KI_Z, Input::KM_CTRL);
    // One undo takes back one paste, not both.
    EXPECT_EQ(value(editor), "cllo");
}

TEST_F(TextEditorElementTest, ReadOnlyAndDisabledEditorsRefuseInput)
{
    Rml::Element* editor = load("value='fixed' readonly=''");
    ASSERT_NE(editor, nullptr);
    // Gives Ctrl+V something to insert; with nothing on the clipboard the paste check would prove
    // nothing.
    m_harness->system().SetClipboardText("pasted");
    m_harness->engine().Click(*editor);
    // A read-only editor still takes focus, so the keys below do reach it and are refused there.
    ASSERT_EQ(focus(), editor);
    key(Input::KI_V, Input::KM_CTRL);
    type("typed");
    key(Input::KI_BACK);
    EXPECT_EQ(value(editor), "fixed");

    // Disabled: no focus, and neither mouse, keys nor text reach the widget.
    editor->RemoveAttribute("readonly");
    // The read-only attribute is already gone, so what is refused from here on is refused because
    // of this one.
    editor->SetAttribute("disabled", std::string());
    step();
    EXPECT_NE(focus(), editor);
    EXPECT_TRUE(editor->IsPseudoClassSet("disabled"));
    m_harness->engine().Click(*editor);
    EXPECT_NE(focus(), editor);
    m_events.lines.clear();
    // The context would not send these to an editor without focus. Dispatching them on the element
    // tests its own refusal.
    editor->DispatchEvent("textinput", {{"text", Rml::Variant(std::string("x"))}});
    editor->DispatchEvent("keydown", {{"key_identifier", Rml::Variant(int(Input::KI_DELETE))}});
    editor->DispatchEvent("mousedown", {{"mouse_x", Rml::Variant(0)}, {"mouse_y", Rml::Variant(0)}, {"button", Rml::Variant(0)}});
    EXPECT_EQ(value(editor), "fixed");
    EXPECT_TRUE(m_events.lines.empty());
}

TEST_F(TextEditorElementTest, OnlyUnwrappedTextGetsAHorizontalBar)
{
    const std::string text = "value='a long line of text that is much wider than the editor itself'";
    // Text, height and overflow are the same in both cases, so the white-space value alone
    // decides: wrapped text fits the width and needs no bar.
    for (const auto& [whiteSpace, expectBar] : {std::pair{"nowrap", true}, std::pair{"normal", false}}) {
        SCOPED_TRACE(whiteSpace);
        Rml::Element* editor = load(text, std::string("height: 30px; overflow-x: auto; white-space: ") + whiteSpace + ";");
        ASSERT_NE(editor, nullptr);
        step();
        const float bar = editor->GetElementScroll()->GetScrollbarSize(Rml::ElementScroll::HORIZONTAL);
        EXPECT_EQ(bar > 0.0f, expectBar) << bar;
        editor->GetOwnerDocument()->Close();
        step();
    }
}

TEST_F(TextEditorElementTest, AnEmptyEditorIsAtLeastALineHighAndAClickAtTheOriginPutsTheCaretFirst)
{
    Rml::ElementDocument* document = m_harness->load(
        "<rml><body style='display: block'><texteditor id='e' style='display: inline-block; line-height: 20px;'/>"
        "</body></rml>");
    ASSERT_NE(document, nullptr);
    Rml::Element* empty = document->GetElementById("e");
    // 20 px of line height plus 2 makes 22, and the width has the same lower limit.
    EXPECT_GE(empty->GetBox().GetSize().y, 22.0f);
    EXPECT_GE(empty->GetBox().GetSize().x, 22.0f);

    Rml::Element* editor = load("value='hello world'");
    ASSERT_NE(editor, nullptr);
    m_harness->engine().Click(*editor);
    key(Input::KI_END);
    // Moves the caret to the far end first, so that a later 0 can only come from the click.
    EXPECT_EQ(selection(editor), std::make_pair(11, 11));
    m_harness->engine().Step(1.0); // not a double click
    const Rml::Vector2f origin = editor->GetAbsoluteOffset(Rml::BoxArea::Content);
    // Button events carry no position and act where the mouse last moved, so the move must come
    // first. Mouse coordinates are whole pixels, hence the rounding.
    m_harness->context().ProcessMouseMove(int(std::round(origin.x)), int(std::round(origin.y)), 0);
    m_harness->context().ProcessMouseButtonDown(0, 0);
    m_harness->context().ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(selection(editor), std::make_pair(0, 0));
}

TEST_F(TextEditorElementTest, WithACssWidthOnlyTheHeightIsTheContentsOwn)
{
    // 200 px wide, no CSS height: the editor has no width-to-height ratio, so its height is its
    // content's (at least a line and 2), never 200 px scaled by the content's proportions.
    for (const char* text : {"", "one", "one\ntwo\nthree"}) {
        SCOPED_TRACE(text);
        // With pre, line breaks in the value start new lines, so the last case is three lines
        // high.
        Rml::Element* editor = load("", "white-space: pre;");
        ASSERT_NE(editor, nullptr);
        editor->SetAttribute("value", Rml::String(text));
        step();
        Rml::Vector2f own;
        float ratio = -1.0f;
        ASSERT_TRUE(editor->GetIntrinsicDimensions(own, ratio));
        // Content clearly narrower than the box makes wrong scaling visible: content of 50 x 22
        // scaled to 200 wide would be 88 high, not 22.
        EXPECT_LT(own.x, 100.0f);
        EXPECT_EQ(editor->GetBox().GetSize(), Rml::Vector2f(200.0f, own.y));
        // One line, even an empty one, is exactly 20 + 2 = 22 high. Three lines must exceed three
        // times the 14 px font size, which is 42.
        if (std::string_view(text).find('\n') != std::string_view::npos)
            EXPECT_GT(own.y, 3 * 14.0f);
        else
            EXPECT_EQ(own.y, 22.0f);
        editor->GetOwnerDocument()->Close();
        step();
    }
}

TEST_F(TextEditorElementTest, MaxLengthAndSelectionsCountCodePoints)
{
    Rml::Element* editor = load("maxlength='3'");
    ASSERT_NE(editor, nullptr);
    m_harness->engine().Click(*editor);
    // The literal is split because b and c are hex digits and would otherwise be read as part of
    // the last escape. The emoji takes four bytes but counts as one, so three code points fit and
    // the c is dropped.
    type("a\xF0\x9F\x98\x80" "bc"); // a, an emoji, b, c
    EXPECT_EQ(value(editor), "a\xF0\x9F\x98\x80" "b");

    m_events.lines.clear();
    key(Input::KI_HOME);
    key(Input::KI_RIGHT, Input::KM_SHIFT);
    key(Input::KI_RIGHT, Input::KM_SHIFT);
    // Two steps cover the a and the emoji, giving 2; counted in bytes the end would be 5.
    EXPECT_EQ(selection(editor), std::make_pair(0, 2));
    EXPECT_EQ(m_events.lines.back(), "select");
}

TEST_F(TextEditorElementTest, UndoIsOffAfterABlurAndTheCaretBlinksOnlyWhileFocused)
{
    Rml::Element* editor = load("");
    ASSERT_NE(editor, nullptr);
    m_harness->engine().Click(*editor);
    type("ab");
    step();
    // The focused caret must ask for an update within a second, or its blink would stand still.
    EXPECT_LE(m_harness->context().GetNextUpdateDelay(), 1.0);
    m_harness->engine().Step(0.3);
    EXPECT_LE(m_harness->context().GetNextUpdateDelay(), 1.0);

    editor->GetOwnerDocument()->GetElementById("other")->Focus();
    ASSERT_NE(focus(), editor);
    // The other element has the focus now, so Ctrl+Z is dispatched on the editor itself. Undo
    // would have changed "ab".
    editor->DispatchEvent("keydown", {{"key_identifier", Rml::Variant(int(Input::KI_Z))}, {"ctrl_key", Rml::Variant(1)}});
    EXPECT_EQ(value(editor), "ab");
    m_harness->engine().Step(1.0); // past the last blink asked for
    // Infinity means no update is scheduled; a blink still running after the blur would leave a
    // finite delay.
    EXPECT_EQ(m_harness->context().GetNextUpdateDelay(), std::numeric_limits<double>::infinity());
}

// The host draws a frame only when the picture may have changed: the focused caret asks for the
// frames of its fade, and for none once it has settled, until it blinks again.
TEST_F(TextEditorElementTest, TheFocusedCaretAsksForTheFramesOfItsFadeAndNoMore)
{
    Rml::Element* editor = load("");
    ASSERT_NE(editor, nullptr);
    m_harness->engine().Click(*editor);
    step();
    Rml::Context& context = m_harness->context();
    const auto draw = [&] {
        // Drawing through the render context has to happen between the begin and end of a frame.
        m_renderContext->beginFrame({400, 300}, 1.0f);
        context.Render();
        m_renderContext->endFrame();
    };
    // Draws what loading and focusing left pending, so the requests counted below come from the
    // blink.
    draw();
    for (const char* blink : {"hidden", "shown"}) {
        SCOPED_TRACE(blink);
        m_harness->engine().Step(0.5); // the caret's blink turns
        EXPECT_TRUE(context.NeedsRender());
        int frames = 0;
        // The limit of 60 ends the loop if the fade does not settle. At 0.001 s a step the loop
        // covers at most 0.06 s, well short of the next half-second blink, so one fade is counted
        // at a time.
        while (context.NeedsRender() && frames < 60) {
            draw();
            m_harness->engine().Step(0.001);
            ++frames;
        }
        EXPECT_GE(frames, 10); // a fade of several frames
        EXPECT_LT(frames, 60); // that settles
    }
}

} // namespace
} // namespace velk::util::rml
