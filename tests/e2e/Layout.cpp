/*
 * Connects to a Unix socket, reads a text dump of a user interface and turns it into a flat list
 * of nodes that can be searched as a tree. readLayout collects the whole answer first, then parses
 * it line by line: "host" and "widget" lines are handled in place, the rest go to parseLine. The
 * tree is held only in the order of the nodes and their depths, and both the subtree searches and
 * the ancestor walks rely on that order.
 */
#include "Layout.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

namespace tovlin::e2e {

namespace {

/** "x,y" or "WxH". */
bool readPair(const std::string& text, char separator, float& first, float& second)
{
    const std::size_t at = text.find(separator);
    if (at == std::string::npos)
        return false;
    // strtof stops at the separator by itself, so the first number needs no substring: "12.5,40"
    // gives 12.5 and 40.
    first = std::strtof(text.c_str(), nullptr);
    second = std::strtof(text.c_str() + at + 1, nullptr);
    return true;
}

/** The box after "b=" in a dump line ("b=x,y WxH"), or the box of a text line ("x,y WxH"). */
std::optional<Box> readBox(std::istringstream& words, const Box& host)
{
    std::string position;
    std::string size;
    if (!(words >> position >> size))
        return std::nullopt;
    if (position.starts_with("b="))
        position.erase(0, 2);
    float x = 0, y = 0, width = 0, height = 0;
    if (!readPair(position, ',', x, y) || !readPair(size, 'x', width, height))
        return std::nullopt;
    // Fractions are cut before the host's origin is added: x 12.7 in a host at 100 gives 112.
    return Box{host.x + static_cast<int>(x), host.y + static_cast<int>(y), static_cast<int>(width),
               static_cast<int>(height)};
}

// Drops lines that come before the host line, because a box can't be moved to screen pixels
// without the host's origin.
void parseLine(const std::string& raw, Layout& layout)
{
    const std::size_t indent = raw.find_first_not_of(' ');
    if (indent == std::string::npos || !layout.host)
        return;
    LayoutNode node;
    // Two spaces of indent make one level, so six spaces give depth 3.
    node.depth = static_cast<int>(indent / 2);
    std::string line = raw.substr(indent);
    if (line.starts_with("~"))
        line.erase(0, 1);
    if (line.starts_with("\"")) {
        const std::size_t close = line.find('"', 1);
        if (close == std::string::npos)
            return;
        // Even an empty pair of quotes sets the text, which marks the node as a text node.
        node.text = line.substr(1, close - 1);
        line.erase(0, close + 1);
    } else {
        const std::size_t space = line.find(' ');
        const std::string label = line.substr(0, space);
        line.erase(0, space == std::string::npos ? line.size() : space);
        std::vector<std::string> parts;
        std::istringstream pieces(label);
        for (std::string piece; std::getline(pieces, piece, '.');)
            parts.push_back(piece);
        // "div#main.card.wide" gives id "main" and classes "card" and "wide"; the part before '#'
        // is not kept.
        if (!parts.empty()) {
            const std::size_t hash = parts.front().find('#');
            if (hash != std::string::npos)
                node.id = parts.front().substr(hash + 1);
            node.classes.assign(parts.begin() + 1, parts.end());
        }
    }
    std::istringstream words(line);
    // A node without a readable box is still added with its default box, so the depths around it
    // stay complete.
    if (auto box = readBox(words, *layout.host))
        node.box = *box;
    layout.nodes.push_back(std::move(node));
}

} // namespace

bool LayoutNode::hasClass(const std::string& name) const
{
    return std::ranges::find(classes, name) != classes.end();
}

// Defined here rather than in the header because its callers are all in this file.
template <typename Match>
std::size_t Layout::find(Match match, std::size_t within) const
{
    std::size_t begin = 0;
    std::size_t end = nodes.size();
    // Descendants directly follow their node and are deeper. With depths 1, 2, 3, 2, 1 and within
    // = 0, indexes 1 to 3 are searched.
    if (within != npos) {
        begin = within + 1;
        end = begin;
        while (end < nodes.size() && nodes[end].depth > nodes[within].depth)
            ++end;
    }
    for (std::size_t i = begin; i < end; ++i) {
        if (match(nodes[i]))
            return i;
    }
    return npos;
}

std::size_t Layout::findId(const std::string& id, std::size_t within) const
{
    return find([&id](const LayoutNode& node) { return node.id == id; }, within);
}

std::size_t Layout::findClass(const std::string& name, std::size_t within) const
{
    return find([&name](const LayoutNode& node) { return node.hasClass(name); }, within);
}

std::size_t Layout::findText(const std::string& text, std::size_t within) const
{
    return find([&text](const LayoutNode& node) { return node.text == text; }, within);
}

template <typename Match>
std::size_t Layout::ancestor(std::size_t node, Match match) const
{
    // Lowering the depth at each enclosing node skips siblings: with depths 0, 1, 2, 1, 2, index 4
    // tries 3, then 0. An index outside the list, npos included, throws.
    int depth = nodes.at(node).depth;
    for (std::size_t i = node; i-- > 0;) {
        if (nodes[i].depth < depth) {
            if (match(nodes[i]))
                return i;
            depth = nodes[i].depth;
        }
    }
    return npos;
}

std::size_t Layout::ancestorWithId(std::size_t node, const std::string& id) const
{
    return ancestor(node, [&id](const LayoutNode& candidate) { return candidate.id == id; });
}

std::size_t Layout::ancestorWithClass(std::size_t node, const std::string& name) const
{
    return ancestor(node, [&name](const LayoutNode& candidate) { return candidate.hasClass(name); });
}

bool Layout::hasClass(const std::string& id, const std::string& name) const
{
    // Looks at the first node with the id only, even if a later one has the class.
    const std::size_t node = findId(id);
    return node != npos && nodes[node].hasClass(name);
}

Layout readLayout(const std::string& socketPath, std::chrono::seconds timeout)
{
    Layout layout;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return layout;
    }
    // Fixed once, so the timeout covers the whole answer and not each read.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (test::waitUntilReadable(fd, deadline)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means the other side closed the connection, which ends the answer; text received
        // before an error is still parsed.
        if (n <= 0)
            break;
        layout.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::istringstream lines(layout.text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("host ")) {
            Box host;
            std::istringstream(line.substr(5)) >> host.x >> host.y >> host.width >> host.height;
            layout.host = host;
        } else if (line.starts_with("widget ")) {
            Widget widget;
            std::istringstream fields(line.substr(7));
            fields >> widget.kind >> widget.box.x >> widget.box.y >> widget.box.width >> widget.box.height;
            // Takes the rest of the line, so a text with spaces stays whole. Unlike node boxes,
            // widget boxes are stored without adding the host's origin.
            std::getline(fields >> std::ws, widget.text);
            layout.widgets.push_back(std::move(widget));
        } else {
            parseLine(line, layout);
        }
    }
    return layout;
}

} // namespace tovlin::e2e
