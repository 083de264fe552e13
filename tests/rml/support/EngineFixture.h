#pragma once

#include "dom/ContextData.h"
#include "dom/ElementData.h"
#include "dom/Graveyard.h"
#include "testing/ManualClockSystem.h"
#include "testing/MemoryFileInterface.h"

#include "Rml/Core.h"
#include "Rml/Debug.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace Rml::Testing {

/** The engine's modules a test executable links, started with an in-memory file interface and a
    recording system interface, and one context "main". For the tests of single modules, which
    cannot use HeadlessEngine (it needs every module). */
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSystemInterface(&system);
        SetFileInterface(&files);
        ASSERT_TRUE(Initialise());
        context = CreateContext("main", {800, 600});
        ASSERT_NE(context, nullptr);
    }

    void TearDown() override
    {
        Shutdown();
        SetFileInterface(nullptr);
        SetSystemInterface(nullptr);
    }

    /** A new, shown document of the context (built without the parser). */
    ElementDocument* NewDocument(const String& id = "doc")
    {
        ElementDocument* document = Detail::CreateDocument(*context, id + ".rml");
        document->SetId(id);
        document->Show();
        return document;
    }

    /** A new element (with its id, if any) appended to `parent`. */
    static Element* Add(Element* parent, const String& tag, const String& id = "")
    {
        ElementPtr element(new Element(tag));
        if (!id.empty())
            element->SetId(id);
        return parent->AppendChild(std::move(element));
    }

    /** Makes an object (a listener) that lives until after TearDown's Shutdown, as the program's
        listeners outlive the elements they listen to. */
    template<typename T, typename... Args>
    T& Keep(Args&&... arguments)
    {
        auto object = std::make_shared<T>(std::forward<Args>(arguments)...);
        m_kept.push_back(object);
        return *object;
    }

    std::size_t Warnings(std::string_view part = {}) const { return system.CountMessages(Log::LT_WARNING, part); }
    std::size_t Errors(std::string_view part = {}) const { return system.CountMessages(Log::LT_ERROR, part); }

    ManualClockSystem system;
    MemoryFileInterface files;
    Context* context = nullptr;
    /** A log for the tests' recording listeners and elements. */
    StringList log;

private:
    Vector<std::shared_ptr<void>> m_kept;
};

/** The element tree as Debug::DumpTree writes it. */
inline String DumpTreeOf(const Element& root)
{
    std::ostringstream out;
    Debug::DumpTree(root, out);
    return out.str();
}

} // namespace Rml::Testing
