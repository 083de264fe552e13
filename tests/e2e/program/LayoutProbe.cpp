// The end-to-end build's layout probe: when TOVLIN_E2E_PROBE names a socket path, a thread listens
// there and answers each connection with where the user interface is on the screen and the
// engine's layout dump of its documents, read on the message thread:
//
//   input focus=E hover=E the engine's focused and hovered elements, each with its parents
//                         up to the third ("-" for none); then where the framework has the
//                         pointer, the component under it, the modal components and the windows
//   host X Y W H          the user interface's host component, screen pixels
//   <layout dump>         one per shown document (Rml::Debug::DumpLayout, context pixels)
//   widget KIND X Y W H TEXT   each showing button and text box of the framework's own windows
//                              (folder choosers), screen pixels
//
// with "none" in place of the first two while there is no host component. Compiled only into
// tovlin_e2e and the window benchmark's program (bench/window).

#include "util/rml/RmlUiOpenGlComponent.h"

#include <Rml/Context.h>
#include <Rml/Debug.h>
#include <Rml/ElementDocument.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>

namespace {

using velk::util::rml::RmlUiOpenGlComponent;

RmlUiOpenGlComponent* findHost(juce::Component& component)
{
    if (auto* host = dynamic_cast<RmlUiOpenGlComponent*>(&component))
        return host;
    for (auto* child : component.getChildren()) {
        if (auto* host = findHost(*child))
            return host;
    }
    return nullptr;
}

void describeWidgets(juce::Component& component, std::ostream& out)
{
    if (!component.isShowing())
        return;
    const char* kind = nullptr;
    juce::String text;
    if (auto* button = dynamic_cast<juce::TextButton*>(&component)) {
        kind = "button";
        text = button->getButtonText();
    } else if (auto* editor = dynamic_cast<juce::TextEditor*>(&component)) {
        kind = "textbox";
        text = editor->getText();
    }
    if (kind != nullptr) {
        const auto bounds = component.getScreenBounds();
        out << "widget " << kind << ' ' << bounds.getX() << ' ' << bounds.getY() << ' ' << bounds.getWidth() << ' '
            << bounds.getHeight() << ' ' << text.replaceCharacter('\n', ' ').toStdString() << '\n';
    }
    for (auto* child : component.getChildren())
        describeWidgets(*child, out);
}

/** The element as tag#id.class, then up to three of its parents, innermost first; "-" for none. */
std::string describeElement(Rml::Element* element)
{
    if (element == nullptr)
        return "-";
    std::string text;
    for (int depth = 0; element != nullptr && depth < 4; element = element->GetParentNode(), ++depth) {
        if (depth > 0)
            text += '<';
        text += element->GetTagName();
        if (!element->GetId().empty())
            text += '#' + element->GetId();
        std::istringstream classes(element->GetClassNames());
        for (std::string name; classes >> name;)
            text += '.' + name;
    }
    return text;
}

/** Where the framework has the pointer, the component under it, the modal components and the
    showing windows: what a press there reaches. */
std::string describePointer()
{
    auto& desktop = juce::Desktop::getInstance();
    const auto source = desktop.getMainMouseSource();
    const auto position = source.getScreenPosition().roundToInt();
    const auto name = [](juce::Component* component) {
        if (component == nullptr)
            return std::string("-");
        const std::string given = component->getName().toStdString();
        return given.empty() ? std::string(typeid(*component).name()) : given;
    };
    std::ostringstream out;
    out << "pointer=" << position.getX() << ',' << position.getY()
        << " under=" << name(source.getComponentUnderMouse())
        << " modal=" << juce::ModalComponentManager::getInstance()->getNumModalComponents() << " windows=";
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
        auto* window = desktop.getComponent(i);
        if (!window->isShowing())
            continue;
        const auto bounds = window->getScreenBounds();
        out << '[' << name(window) << ' ' << bounds.getX() << ' ' << bounds.getY() << ' ' << bounds.getWidth() << ' '
            << bounds.getHeight() << ']';
    }
    return out.str();
}

/** The answer, made on the message thread. */
std::string describeScreen()
{
    auto& desktop = juce::Desktop::getInstance();
    std::ostringstream out;
    bool hostFound = false;
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
        auto* host = findHost(*desktop.getComponent(i));
        if (host == nullptr || host->rmlContext() == nullptr || hostFound) {
            describeWidgets(*desktop.getComponent(i), out);
            continue;
        }
        hostFound = true;
        describeWidgets(*desktop.getComponent(i), out);
        Rml::Context* context = host->rmlContext();
        out << "input focus=" << describeElement(context->GetFocusElement())
            << " hover=" << describeElement(context->GetHoverElement()) << ' ' << describePointer() << '\n';
        const auto bounds = host->getScreenBounds();
        out << "host " << bounds.getX() << ' ' << bounds.getY() << ' ' << bounds.getWidth() << ' '
            << bounds.getHeight() << '\n';
        for (auto* document : host->documents()) {
            if (document != nullptr && document->IsVisible())
                Rml::Debug::DumpLayout(*document, out, {.header = false});
        }
    }
    return hostFound ? out.str() : "none\n" + out.str();
}

void writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

class LayoutProbe {
public:
    explicit LayoutProbe(const char* path)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_listener < 0 || std::strlen(path) >= sizeof address.sun_path)
            return;
        std::strcpy(address.sun_path, path);
        // A later start (the hand-over) finds the running instance's socket there and leaves it.
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 4) != 0)
            return;
        m_path = path;
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { serve(); });
    }
    LayoutProbe(const LayoutProbe&) = delete;
    LayoutProbe& operator=(const LayoutProbe&) = delete;
    ~LayoutProbe()
    {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            static_cast<void>(::write(m_stop, &one, sizeof one));
            m_thread.join();
            ::unlink(m_path.c_str());
        }
        for (const int fd : {m_listener, m_stop}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

private:
    void serve()
    {
        for (;;) {
            pollfd entries[2] = {{m_listener, POLLIN, 0}, {m_stop, POLLIN, 0}};
            const int ready = ::poll(entries, 2, -1);
            if (ready < 0 && errno == EINTR) // a signal, such as the end of a child the program started
                continue;
            if (ready < 0 || (entries[1].revents & POLLIN) != 0)
                return;
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            auto answer = std::make_shared<std::promise<std::string>>();
            auto future = answer->get_future();
            if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
                && juce::MessageManager::callAsync([answer] { answer->set_value(describeScreen()); })
                && future.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
                writeAll(connection, future.get());
            else
                writeAll(connection, "busy\n");
            ::close(connection);
        }
    }

    int m_listener = -1;
    int m_stop = -1;
    std::string m_path;
    std::thread m_thread;
};

const auto probe = [] {
    const char* path = std::getenv("TOVLIN_E2E_PROBE");
    return path != nullptr ? std::make_unique<LayoutProbe>(path) : nullptr;
}();

} // namespace
