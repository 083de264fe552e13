#pragma once

// The answer of the program's layout probe (tests/e2e/program/LayoutProbe.cpp), read by the
// end-to-end test and by the benchmarks that drive the program in a window.

#include "XSession.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tovlin::e2e {

/** One box of the layout dump: an element (its id and classes) or a text node (its text). */
struct LayoutNode {
    int depth = 0;
    std::string id;
    std::vector<std::string> classes;
    /** Set for text nodes only (the first 40 characters). */
    std::optional<std::string> text;
    /** In screen pixels. */
    Box box;

    [[nodiscard]] bool hasClass(const std::string& name) const;
};

/** A button or text box of the framework's own windows (folder choosers). */
struct Widget {
    std::string kind; ///< "button" or "textbox"
    Box box;
    std::string text;
};

/** What the program's layout probe reported: where the user interface is on the screen and the
    displayed boxes in document order, moved to screen pixels. Ids repeat (every card has its
    "download-btn"), so lookups take the first match, optionally within one subtree. */
struct Layout {
    std::optional<Box> host;
    std::vector<LayoutNode> nodes;
    std::vector<Widget> widgets;
    /** The answer as it came. */
    std::string text;

    static constexpr std::size_t npos = std::size_t(-1);
    /** The index of the first node after `from` inside the subtree of `within` (or anywhere
        with npos) with this id, class or text; npos when there is none. */
    [[nodiscard]] std::size_t findId(const std::string& id, std::size_t within = npos) const;
    [[nodiscard]] std::size_t findClass(const std::string& name, std::size_t within = npos) const;
    [[nodiscard]] std::size_t findText(const std::string& text, std::size_t within = npos) const;
    /** The nearest enclosing node with this id or class; npos when there is none. */
    [[nodiscard]] std::size_t ancestorWithId(std::size_t node, const std::string& id) const;
    [[nodiscard]] std::size_t ancestorWithClass(std::size_t node, const std::string& name) const;
    [[nodiscard]] bool contains(const std::string& id) const { return findId(id) != npos; }
    [[nodiscard]] bool hasClass(const std::string& id, const std::string& name) const;
    [[nodiscard]] const Box& box(std::size_t node) const { return nodes.at(node).box; }

private:
    template <typename Match>
    [[nodiscard]] std::size_t find(Match match, std::size_t within) const;
    template <typename Match>
    [[nodiscard]] std::size_t ancestor(std::size_t node, Match match) const;
};

/** Asks the probe listening at `socketPath`, waiting up to `timeout` for the answer; an empty
    layout when it does not answer. */
Layout readLayout(const std::string& socketPath, std::chrono::seconds timeout = std::chrono::seconds(10));

} // namespace tovlin::e2e
