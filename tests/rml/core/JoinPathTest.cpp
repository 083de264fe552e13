#include "Rml/SystemInterface.h"

#include <gtest/gtest.h>

namespace {

struct JoinCase {
    const char* document;
    const char* source;
    const char* expected;
};

TEST(JoinPath, ResolvesAndRefusesResourceNames)
{
    const JoinCase cases[] = {
        // The resource names of the engine's rules.
        {"gui/a.rml", "/css/app.rcss", "css/app.rcss"},
        {"gui/a.rml", "../../etc/x", "etc/x"},
        {"gui/a.rml", "/C:/Windows/x", ""},
        {"gui/a.rml", "//srv/share", ""},
        {"gui/a.rml", "//srv/a://b", ""},
        {"gui/a.rml", "https://h/p.png", "https://h/p.png"},
        {"gui/a.rml", "/https://h/p.png", "https://h/p.png"},
        {"gui/a.rml", "a\\b", ""},
        // Relative names join the document's folder; "." and empty segments go.
        {"gui/a.rml", "b.rml", "gui/b.rml"},
        {"gui/a.rml", "./img/./x.png", "gui/img/x.png"},
        {"gui/a.rml", "sub//x", "gui/sub/x"},
        {"gui/a.rml", "/svg/close-icon.svg", "svg/close-icon.svg"},
        {"[document from memory]", "css/a.rcss", "css/a.rcss"},
        // Scheme URLs pass before any other rule; there is no percent-decoding.
        {"gui/a.rml", "https://h/a\\b", "https://h/a\\b"},
        {"gui/a.rml", "%2e%2e/x", "gui/%2e%2e/x"},
        // Drives and devices at the root, and names that leave nothing.
        {"a.rml", "C:/x", ""},
        {"gui/a.rml", "/C:x", ""},
        {"gui/a.rml", "..", ""},
        {"gui/a.rml", "/", ""},
        {"gui/a.rml", "", ""},
    };
    Rml::SystemInterface system;
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(std::string(c.document) + " + " + c.source);
        Rml::String joined = "stale";
        system.JoinPath(joined, c.document, c.source);
        EXPECT_EQ(joined, c.expected);
    }
}

} // namespace
