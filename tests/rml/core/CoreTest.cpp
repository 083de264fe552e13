/*
 * Exercises starting and stopping the library, the routing of log messages, whole-file loading,
 * instancer lookup and the order in which modules start and stop. Tests on the fixture share the
 * library's global state, so each one begins with freshly installed interfaces and ends with a
 * shutdown. The module test keeps clear of that state: it builds its own registry from small
 * functions that append to g_calls, and compares the whole list of calls.
 */
#include "core/Modules.h"
#include "testing/ManualClockSystem.h"
#include "testing/MemoryFileInterface.h"

#include "Rml/Core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rml::Log;
using Rml::Testing::ManualClockSystem;
using Rml::Testing::MemoryFileInterface;

/** Installs a recording system interface and a memory file interface; uninstalls both after. */
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Rml::SetSystemInterface(&m_system);
        Rml::SetFileInterface(&m_files);
    }
    void TearDown() override
    {
        // Shutdown comes first, while both interfaces are still installed. They are members of the
        // fixture and die with it, so the global pointers are cleared here. Tests that never
        // initialised the library pass through this too.
        Rml::Shutdown();
        Rml::SetFileInterface(nullptr);
        Rml::SetSystemInterface(nullptr);
    }

    ManualClockSystem m_system;
    MemoryFileInterface m_files;
};

TEST_F(CoreTest, InitialiseNeedsAFileInterfaceAndMayRunAgain)
{
    // Takes away the interface that SetUp installed; the failed start must log exactly one error.
    Rml::SetFileInterface(nullptr);
    EXPECT_FALSE(Rml::Initialise());
    EXPECT_EQ(m_system.CountMessages(Log::LT_ERROR, "no file interface"), 1u);

    Rml::SetFileInterface(&m_files);
    EXPECT_TRUE(Rml::Initialise());
    // Repeating either call does no harm, and the library can start again after a shutdown. The
    // last start is left for TearDown to end.
    EXPECT_TRUE(Rml::Initialise());
    Rml::Shutdown();
    Rml::Shutdown();
    EXPECT_TRUE(Rml::Initialise());
}

TEST_F(CoreTest, MessagesReachTheInstalledSystemInterfaceFormatted)
{
    Log::Message(Log::LT_WARNING, "%s has %d items", "list", 3);
    // With its brackets the message is 3002 characters long and must arrive uncut.
    const std::string long_text(3000, 'x');
    Log::Message(Log::LT_INFO, "[%s]", long_text.c_str());
    ASSERT_EQ(m_system.Messages().size(), 2u);
    EXPECT_EQ(m_system.Messages()[0].type, Log::LT_WARNING);
    EXPECT_EQ(m_system.Messages()[0].text, "list has 3 items");
    EXPECT_EQ(m_system.Messages()[1].text, "[" + long_text + "]");

    // Without an installed interface the default one takes messages (to standard error).
    Rml::SetSystemInterface(nullptr);
    // Passing null brings back a default interface, so the getter still returns one. The
    // recorder's count stays at 2.
    ASSERT_NE(Rml::GetSystemInterface(), nullptr);
    Log::Message(Log::LT_DEBUG, "to standard error");
    EXPECT_EQ(m_system.Messages().size(), 2u);
}

TEST_F(CoreTest, FileInterfaceDefaultsMeasureAndLoadWholeFiles)
{
    m_files.Add("gui/a.rml", "<rml/>");
    m_files.Add("empty", "");

    const Rml::FileHandle file = m_files.Open("gui/a.rml");
    ASSERT_NE(file, 0u);
    char first = 0;
    // Reading one byte moves the position to 1, so the checks below can tell the whole length, 6,
    // from the remaining 5, and show that the position is restored.
    ASSERT_EQ(m_files.Read(&first, 1, file), 1u);
    EXPECT_EQ(m_files.Length(file), 6u);
    EXPECT_EQ(m_files.Tell(file), 1u); // Length puts the position back
    m_files.Close(file);

    // The old content shows that LoadFile replaces the string, and that a failed load clears it.
    // An empty file counts as a success.
    Rml::String data = "stale";
    EXPECT_TRUE(m_files.LoadFile("gui/a.rml", data));
    EXPECT_EQ(data, "<rml/>");
    EXPECT_TRUE(m_files.LoadFile("empty", data));
    EXPECT_EQ(data, "");
    data = "stale";
    EXPECT_FALSE(m_files.LoadFile("missing", data));
    EXPECT_EQ(data, "");
    EXPECT_EQ(m_files.OpenHandles(), 0u);
}

// Instancers are only registered and looked up here: making elements needs dom (the api tests).
struct NullInstancer : Rml::ElementInstancer {
    Rml::ElementPtr InstanceElement(Rml::Element*, const Rml::String&, const Rml::XMLAttributes&) override
    {
        return {};
    }
    void ReleaseElement(Rml::Element*) override {}
};

TEST_F(CoreTest, FactoryFindsInstancersByNameThenTheDefaultAndForgetsThemAtShutdown)
{
    ASSERT_TRUE(Rml::Initialise());
    // The factory is handed pointers to these locals, so it has to forget them before they go out
    // of scope.
    NullInstancer fallback;
    NullInstancer svg;
    Rml::Factory::RegisterElementInstancer("*", &fallback);
    Rml::Factory::RegisterElementInstancer("svg", &svg);
    EXPECT_EQ(Rml::Factory::GetElementInstancer("svg"), &svg);
    EXPECT_EQ(Rml::Factory::GetElementInstancer("div"), &fallback);

    // Registering null under a name removes its entry, and the lookup falls back to the "*"
    // instancer.
    Rml::Factory::RegisterElementInstancer("svg", nullptr);
    EXPECT_EQ(Rml::Factory::GetElementInstancer("svg"), &fallback);

    Rml::Shutdown();
    EXPECT_EQ(Rml::Factory::GetElementInstancer("div"), nullptr);
}

// Modules of a registry of the test's own, recording what they were asked to do.
std::vector<std::string> g_calls;
// Read only by the start function for 'L', which reports failure while this is set.
bool g_layoutFails = false;

// The letter is a template parameter, so each module gets its own plain function pointer that
// still knows whom to record.
template<char Name>
bool Start()
{
    g_calls.push_back(std::string("start ") + Name);
    return !(Name == 'L' && g_layoutFails);
}

template<char Name>
void Stop()
{
    g_calls.push_back(std::string("stop ") + Name);
}

TEST(ModuleRegistry, StartsByDependencyAndStopsContextsBeforeTexturesBeforeFonts)
{
    using Rml::Detail::Module;
    using Rml::Detail::ModuleId;
    using Rml::Detail::ShutdownOrder;
    Rml::Detail::ModuleRegistry registry;
    // Registered as P, T, D, L, S but expected to start as D, T, L, P, so the start order cannot
    // come from the order of registration.
    EXPECT_TRUE(registry.Register({ModuleId::kPaint, &Start<'P'>, &Stop<'P'>, ShutdownOrder::kTextures}));
    EXPECT_TRUE(registry.Register({ModuleId::kText, &Start<'T'>, &Stop<'T'>, ShutdownOrder::kFonts}));
    EXPECT_TRUE(registry.Register({ModuleId::kDom, &Start<'D'>, &Stop<'D'>, ShutdownOrder::kContexts}));
    // Either function may be null: this module has nothing to stop, and the next has nothing to
    // start yet is still stopped.
    EXPECT_TRUE(registry.Register({ModuleId::kLayout, &Start<'L'>, nullptr, ShutdownOrder::kRegistries}));
    EXPECT_TRUE(registry.Register({ModuleId::kStyle, nullptr, &Stop<'S'>, ShutdownOrder::kRegistries}));
    // A second module with the same id is refused, and its 'X' never shows up in the calls.
    EXPECT_FALSE(registry.Register({ModuleId::kDom, &Start<'X'>, &Stop<'X'>, ShutdownOrder::kContexts}));

    g_calls.clear();
    g_layoutFails = false;
    ASSERT_TRUE(registry.InitialiseAll());
    registry.ShutdownAll();
    registry.ShutdownAll(); // nothing left to stop
    EXPECT_EQ(g_calls, (std::vector<std::string>{"start D", "start T", "start L", "start P", "stop D", "stop P",
                                                 "stop T", "stop S"}));

    // A module that fails to start stops the ones already started.
    g_calls.clear();
    // L fails after D and T have started, so P is never started and never stopped. S is stopped
    // too, although it has no start function to record.
    g_layoutFails = true;
    EXPECT_FALSE(registry.InitialiseAll());
    EXPECT_EQ(g_calls, (std::vector<std::string>{"start D", "start T", "start L", "stop D", "stop T", "stop S"}));
}

} // namespace
