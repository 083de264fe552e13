/*
 * Checks how JUCE key, mouse and wheel input turns into the engine's input calls, and how the
 * system interface supplies time, cursors and log messages. InputFixture joins a component to an
 * attachment whose target is a RecordingInput; a test calls the attachment's listener methods and
 * compares the lines the target wrote. Two tests pass an engine context instead, one real with a
 * focused element and one null. The attachment remembers the last key, the modifiers and the
 * pointer position between calls, so the order of calls matters. The modifiers JUCE holds for the
 * whole process are shared state that the fixture resets.
 */
#include "application/JsonLinesLog.h"
#include "debug/Log.h"
#include "support/FileContent.h"
#include "support/TemporaryDirectory.h"
#include "util/rml/JuceAppSystemInterface.h"
#include "util/rml/RmlUiJuceSyncComponentAttachment.h"

#include "testing/HeadlessEngine.h"

#include <Rml/Core.h>

#include <Rml/Element.h>
#include <Rml/Event.h>
#include <Rml/EventListener.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using namespace Rml::Input;
using velk::util::rml::RmlUiJuceSyncComponentAttachment;

/** Records what the engine context would receive, one line per call. */
class RecordingInput final : public velk::util::rml::RmlInputTarget {
public:
    // Keeps a reference to the caller's vector, which must therefore outlive this object.
    RecordingInput(std::vector<std::string>& lines, float ratio) : m_lines(lines), m_ratio(ratio) {}
    bool keyDown(KeyIdentifier key, int mods) override { return add("down " + std::to_string(key), mods); }
    bool keyUp(KeyIdentifier key, int mods) override { return add("up " + std::to_string(key), mods); }
    bool textInput(Rml::Character c) override
    {
        // The cast keeps one byte of the character, which is enough for the ASCII text sent
        // through this recorder.
        return add("text " + std::string(1, static_cast<char>(c)), 0);
    }
    bool mouseMove(int x, int y, int mods) override
    {
        return add("move " + std::to_string(x) + "," + std::to_string(y), mods);
    }
    bool mouseButtonDown(int button, int mods) override { return add("button down " + std::to_string(button), mods); }
    bool mouseButtonUp(int button, int mods) override { return add("button up " + std::to_string(button), mods); }
    bool mouseWheel(Rml::Vector2f delta, int mods) override
    {
        // The amounts are kept apart as floats, so that a test can compare them with a tolerance;
        // the line itself just says that a wheel call came and where it stands among the others.
        wheel.push_back(delta);
        return add("wheel", mods);
    }
    bool mouseLeave() override { return add("leave", 0); }
    float densityIndependentPixelRatio() const override { return m_ratio; }
    void requestUpdate() override { ++updates; }

    std::vector<Rml::Vector2f> wheel;
    int updates = 0;

private:
    // Appends the modifiers only when some are set, so a plain key reads "down 12" and a modified
    // one "down 12 mods 9". It answers true to each call, so no test with this recorder sees a
    // target that turns input down.
    bool add(std::string line, int mods)
    {
        if (mods != 0)
            line += " mods " + std::to_string(mods);
        m_lines.push_back(std::move(line));
        return true;
    }
    std::vector<std::string>& m_lines;
    float m_ratio;
};

std::string down(KeyIdentifier key) { return "down " + std::to_string(key); }
std::string up(KeyIdentifier key) { return "up " + std::to_string(key); }

// The order of the members matters: the attachment is declared last and so is destroyed first,
// while the component it is attached to and the lines its target writes to still exist.
struct InputFixture {
    explicit InputFixture(float ratio = 1.f)
    {
        auto target = std::make_unique<RecordingInput>(lines, ratio);
        // Taken before the move, since the attachment owns the target afterwards. The pointer is
        // good for as long as the attachment lives.
        input = target.get();
        attachment = std::make_unique<RmlUiJuceSyncComponentAttachment>(component, std::move(target));
    }
    // The current modifiers are a static of JUCE, so a modifier left set here would leak into the
    // next test.
    ~InputFixture() { juce::ModifierKeys::currentModifiers = {}; }

    // Builds an event of one click without a drag, whose press position equals its current
    // position. The five zeros are pressure, orientation, rotation and the two tilts.
    juce::MouseEvent mouse(juce::Point<float> position, juce::ModifierKeys mods)
    {
        return {juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.f, 0.f, 0.f, 0.f, 0.f,
                &component, &component, juce::Time(), position, juce::Time(), 1, false};
    }

    juce::Component component;
    std::vector<std::string> lines;
    RecordingInput* input = nullptr;
    std::unique_ptr<RmlUiJuceSyncComponentAttachment> attachment;
};

TEST(InputAttachmentTest, KeysTextAndModifierKeys)
{
    InputFixture fixture;
    auto& a = *fixture.attachment;
    const auto ctrl = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier);
    // A plain letter arrives as a key and then as text. With ctrl the text is left out and the
    // modifiers are 9, which is ctrl (1) plus meta (8).
    EXPECT_TRUE(a.keyPressed(juce::KeyPress('a', {}, 'a'), &fixture.component));
    a.keyPressed(juce::KeyPress('a', ctrl, 'a'), &fixture.component);
    // The semicolon has no key identifier, so it is expected as text alone.
    a.keyPressed(juce::KeyPress(';', {}, ';'), &fixture.component);
    // The mask turns these key codes into control characters, 13 for Return and 27 for Escape for
    // example. They must come through as keys without a text line.
    for (const int key : {juce::KeyPress::returnKey, juce::KeyPress::tabKey, juce::KeyPress::backspaceKey,
                          juce::KeyPress::escapeKey})
        a.keyPressed(juce::KeyPress(key, {}, static_cast<juce::juce_wchar>(key & 0x1f)), &fixture.component);
    EXPECT_THAT(fixture.lines, ElementsAre(down(KI_A), "text a", down(KI_A) + " mods 9", "text ;", down(KI_RETURN),
                                           down(KI_TAB), down(KI_BACK), down(KI_ESCAPE)));

    // Shift alone: its own down and up, and on release the up of the last key.
    fixture.lines.clear();
    // keyStateChanged() does not say which key changed, so the attachment has to find a modifier's
    // press or release from the current modifiers, which the test sets before each call.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::shiftModifier);
    a.keyStateChanged(true, &fixture.component);
    juce::ModifierKeys::currentModifiers = {};
    // False says that no key is held any more, so the last key pressed, Escape, gets its up after
    // the shift key's. The up lines carry no modifiers because shift is already cleared.
    a.keyStateChanged(false, &fixture.component);
    EXPECT_THAT(fixture.lines, ElementsAre(down(KI_LSHIFT) + " mods 2", up(KI_LSHIFT), up(KI_ESCAPE)));

    // Ctrl: down with ctrl and meta, up without.
    fixture.lines.clear();
    juce::ModifierKeys::currentModifiers = ctrl;
    a.keyStateChanged(true, &fixture.component);
    juce::ModifierKeys::currentModifiers = {};
    a.keyStateChanged(true, &fixture.component);
    EXPECT_THAT(fixture.lines, ElementsAre(down(KI_LCONTROL) + " mods 9", up(KI_LCONTROL)));
    EXPECT_GT(fixture.input->updates, 0);
}

TEST(InputAttachmentTest, KeyMapCoversBothLetterCasesAndLeavesPunctuationOut)
{
    using velk::util::rml::keyIdentifierFor;
    // Both cases of a letter share one identifier; which of them was typed is told by the text
    // event alone.
    EXPECT_EQ(keyIdentifierFor('z'), KI_Z);
    EXPECT_EQ(keyIdentifierFor('Z'), KI_Z);
    EXPECT_EQ(keyIdentifierFor('7'), KI_7);
    EXPECT_EQ(keyIdentifierFor(juce::KeyPress::F24Key), KI_F24);
    EXPECT_EQ(keyIdentifierFor(juce::KeyPress::numberPad9), KI_NUMPAD9);
    EXPECT_EQ(keyIdentifierFor(juce::KeyPress::numberPadEquals), KI_OEM_NEC_EQUAL);
    EXPECT_EQ(keyIdentifierFor(';'), KI_UNKNOWN);
}

TEST(InputAttachmentTest, MouseButtonsPositionsAndWheel)
{
    // The ratio scales positions before they become whole numbers: 10.7 * 2 = 21.4 gives 21 and
    // 20.2 * 2 = 40.4 gives 40. Dropping the fraction first would give 20 for x.
    InputFixture fixture(2.f);
    auto& a = *fixture.attachment;
    const juce::ModifierKeys middle(juce::ModifierKeys::middleButtonModifier);
    // The right button is expected as button 1 and the middle one as button 0. Of these modifiers
    // just shift reaches the target, as 2; the button flags are not passed on.
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::shiftModifier);
    a.mouseMove(fixture.mouse({10.7f, 20.2f}, {}));
    // The pointer is already there from the move above, so no second move line comes before the
    // button.
    a.mouseDown(fixture.mouse({10.7f, 20.2f}, middle));
    a.mouseUp(fixture.mouse({10.7f, 20.2f}, middle));
    a.mouseDown(fixture.mouse({1.f, 1.f}, right));
    a.mouseExit(fixture.mouse({1.f, 1.f}, {}));

    juce::MouseWheelDetails notch{};
    // JUCE counts a wheel turned up as positive and the engine counts scrolling down as positive,
    // so the sign flips. A notch of 0.25 becomes -1.28, a factor of 5.12.
    notch.deltaY = 0.25f;
    a.mouseWheelMove(fixture.mouse({1.f, 1.f}, {}), notch);
    juce::MouseWheelDetails smooth{};
    smooth.deltaX = 0.5f;
    // A smooth wheel has twice the notch's factor: 0.5 becomes -5.12, which is 10.24 times as much
    // with the sign turned.
    smooth.isSmooth = true;
    // Here ctrl arrives as 1, without the meta bit that a key press adds to it.
    a.mouseWheelMove(fixture.mouse({1.f, 1.f}, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier)), smooth);

    // A press away from where the last move left the pointer moves it there first.
    EXPECT_THAT(fixture.lines, ElementsAre("move 21,40", "button down 0", "button up 0", "move 2,2 mods 2",
                                           "button down 1 mods 2", "leave", "wheel", "wheel mods 1"));
    // An assertion, because the lines below index both entries.
    ASSERT_EQ(fixture.input->wheel.size(), 2u);
    EXPECT_FLOAT_EQ(fixture.input->wheel[0].x, 0.f);
    EXPECT_FLOAT_EQ(fixture.input->wheel[0].y, -1.28f);
    EXPECT_FLOAT_EQ(fixture.input->wheel[1].x, -5.12f);
    // Eight matches the recorded lines, not the seven calls above: the press at 1,1 also sent a
    // move.
    EXPECT_EQ(fixture.input->updates, 8);
}

/** Records the key and text events a focused element receives. */
struct KeyRecorder final : Rml::EventListener {
    // Text events have no key identifier and are written without modifiers, so they leave early.
    // Ctrl and meta are read separately to show that both bits of the modifier value reach the
    // document.
    void ProcessEvent(Rml::Event& event) override
    {
        if (event.GetType() == "textinput") {
            lines.push_back("text " + event.GetParameter<Rml::String>("text", ""));
            return;
        }
        std::string line = event.GetType() + " " + std::to_string(event.GetParameter<int>("key_identifier", 0));
        if (event.GetParameter<int>("ctrl_key", 0) != 0)
            line += " ctrl";
        if (event.GetParameter<int>("meta_key", 0) != 0)
            line += " meta";
        lines.push_back(line);
    }
    std::vector<std::string> lines;
};

TEST(InputAttachmentTest, AFocusedElementOfAnEngineContextReceivesKeysAndText)
{
    Rml::Testing::HeadlessEngine engine;
    auto* document = engine.Load("<rml><body><div id='field' style='display: block; height: 20px;'/></body></rml>");
    ASSERT_NE(document, nullptr);
    // Styles and lays out the document before the element is asked to take the focus.
    engine.Step(0);
    auto* field = document->GetElementById("field");
    ASSERT_TRUE(field->Focus());
    KeyRecorder recorder;
    for (const char* type : {"keydown", "keyup", "textinput"})
        field->AddEventListener(type, &recorder);

    juce::Component component;
    RmlUiJuceSyncComponentAttachment attachment(component, &engine.GetContext());
    engine.Step(0);
    attachment.keyPressed(juce::KeyPress('a', {}, 'a'), &component);
    // A delay of 0 asks for an update at once. Without it a window that sleeps between updates
    // would show the key's effect late.
    EXPECT_EQ(engine.GetContext().GetNextUpdateDelay(), 0.0);
    attachment.keyPressed(juce::KeyPress('a', juce::ModifierKeys(juce::ModifierKeys::ctrlModifier), 'a'), &component);
    attachment.keyPressed(juce::KeyPress(';', {}, ';'), &component);
    // The up belongs to the A key, although the semicolon was pressed after it: having no
    // identifier, the semicolon did not replace the last key.
    attachment.keyStateChanged(false, &component);
    EXPECT_THAT(recorder.lines, ElementsAre("keydown " + std::to_string(KI_A), "text a",
                                            "keydown " + std::to_string(KI_A) + " ctrl meta", "text ;",
                                            "keyup " + std::to_string(KI_A)));
    // The elements keep a plain pointer to the recorder, which is destroyed before the engine and
    // its document, so it has to be taken off first.
    for (const char* type : {"keydown", "keyup", "textinput"})
        field->RemoveEventListener(type, &recorder);
}

TEST(InputAttachmentTest, WithoutAContextNothingIsConsumed)
{
    juce::Component component;
    // The cast picks the constructor that takes a context; a bare nullptr would fit the one that
    // takes an owned target as well.
    RmlUiJuceSyncComponentAttachment attachment(component, static_cast<Rml::Context*>(nullptr));
    // False lets JUCE offer the key to the next component or listener.
    EXPECT_FALSE(attachment.keyPressed(juce::KeyPress('a', {}, 'a'), &component));
    EXPECT_FALSE(attachment.keyStateChanged(false, &component));
}

TEST(SystemInterfaceTest, ElapsedTimeIsSecondsSinceConstructionPast49Days)
{
    // The clock starts 400 days on, so the zero expected below can come only from subtracting the
    // time of construction.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(24 * 400);
    juce::Component component;
    // The lambda reads now by reference, so changing the variable moves the interface's clock.
    velk::util::rml::JuceAppSystemInterface system(&component, [&] { return now; });
    EXPECT_EQ(system.GetElapsedTime(), 0.0);
    now += std::chrono::hours(24 * 50);
    // 50 days are 50 * 86400 = 4320000 seconds. A 32-bit count of milliseconds would have wrapped
    // after about 49.7 days.
    EXPECT_DOUBLE_EQ(system.GetElapsedTime(), 4'320'000.0);
    now += std::chrono::milliseconds(16);
    // One frame must still show at this size. A float has steps of half a second here and would
    // swallow the 16 ms.
    EXPECT_GT(system.GetElapsedTime(), 4'320'000.0);
}

TEST(SystemInterfaceTest, TheEnginesWarningsReachTheMainLog)
{
    TemporaryDirectory directory;
    velk::application::Settings settings;
    settings.name = "Tovlin";
    settings.version = "1.2.2";
    settings.platform = "Linux";
    settings.platformVersion = "6.1";
    settings.saveDirectory = directory.path().string();
    auto mainLog = velk::application::MainLog::open(settings, {});
    ASSERT_TRUE(mainLog) << mainLog.error();
    const auto forwarder
        = std::make_shared<quarn::debug::Logger>(velk::application::makeForwardLogCallbacks((*mainLog)->logger()));
    // From here a warning travels from the engine through the system interface and the debug
    // loggers to this forwarder, which writes it into the main log.
    quarn::debug::addLogger(forwarder);
    {
        juce::Component component;
        velk::util::rml::JuceAppSystemInterface system(&component);
        Rml::Testing::HeadlessEngine engine;
        Rml::SetSystemInterface(&system);
        // An unknown property is worth a warning but does not stop the document from loading.
        EXPECT_NE(engine.Load(R"(<rml><body><div style="no-such-property: 1px"/></body></rml>)"), nullptr);
        engine.Step(0); // styles the document
        // The engine keeps just a pointer to the interface and system is destroyed at the end of
        // this block, so the engine gets its own interface back first.
        Rml::SetSystemInterface(&engine.System());
    }
    // The forwarder writes to the main log's logger, so it is taken out before the log closes. The
    // file is read after that, when it is complete.
    quarn::debug::removeLogger(forwarder);
    (*mainLog)->close();

    const std::string log = tovlin::test::readText(velk::application::logFilePath(settings));
    const auto line = log.find("no-such-property");
    ASSERT_NE(line, std::string::npos) << log;
    // Cuts out the whole line around the match, its closing newline included. With newlines at 99
    // and 149 it takes 50 characters from 100. On the first line rfind() gives npos, which plus
    // one wraps to 0, so the cut still starts at the beginning.
    const std::string text = log.substr(log.rfind('\n', line) + 1, log.find('\n', line) - log.rfind('\n', line));
    EXPECT_THAT(text, ::testing::HasSubstr(R"("level":"warning")"));
    EXPECT_THAT(text, ::testing::HasSubstr(R"("message":"rml: )"));
}

TEST(SystemInterfaceTest, CursorNames)
{
    using Type = juce::MouseCursor::StandardCursorType;
    using velk::util::rml::cursorForName;
    // An unknown or empty name falls back to the normal cursor. The match heeds letter case, which
    // is why the lower-case name at the end falls back too.
    EXPECT_EQ(cursorForName("unavailable"), Type::NormalCursor);
    EXPECT_EQ(cursorForName(""), Type::NormalCursor);
    EXPECT_EQ(cursorForName("IBeam"), Type::IBeamCursor);
    EXPECT_EQ(cursorForName("UpDownLeftRightResize"), Type::UpDownLeftRightResizeCursor);
    EXPECT_EQ(cursorForName("pointinghand"), Type::NormalCursor);
}

} // namespace
} // namespace tovlin::test
