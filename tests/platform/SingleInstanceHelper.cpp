// A start of a program that keeps to one instance per user, for the single-instance tests. Its
// arguments, joined by spaces, are the text it hands to a running instance. As the running
// instance it prints "listening", then one line "received <byte count>: <text>" per text handed
// over, and stops after the text "--stop" (printing "stopped" once the instance is released).
// Exit status: 0, or 2 with a sentence on standard error when the channel fails.
#include "platform/SingleInstance.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <iostream>
#include <string>

namespace {

void say(const std::string& line)
{
    const std::string text = line + "\n";
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, text.data(), text.size());
}

} // namespace

int main(int argc, char** argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i)
        text += (i > 1 ? " " : "") + std::string(argv[i]);

    juce::MessageManager* const messages = juce::MessageManager::getInstance();
    auto claimed = velk::platform::SingleInstance::claim("Tovlin", text, [messages](std::string received) {
        say("received " + std::to_string(received.size()) + ": " + received);
        if (received == "--stop")
            messages->stopDispatchLoop();
    });
    if (!claimed) {
        std::cerr << velk::platform::describe(claimed.error(), velk::platform::SingleInstance::folderFor("Tovlin"))
                  << "\n";
        return 2;
    }
    if (claimed->instance) {
        say("listening");
        messages->runDispatchLoop();
        claimed->instance.reset();
        say("stopped");
    }
    juce::MessageManager::deleteInstance();
    return 0;
}
