# Core utilities: the event bus and catalogue, the log facade, the task threads, the debouncer,
# text helpers, and the model's identities and value types every subsystem passes around.
tovlin_add_library(core
  SRCS
    debug/Log.cpp
    model/SemanticVersion.cpp
    model/events/EventBroadcaster.cpp
    model/events/EventSubscriber.cpp
    concurrency/detail/TaskWorker.cpp
    util/events/Debouncer.cpp
    util/text/Base64.cpp
    util/text/Formatters.cpp
    util/text/StringHelpers.cpp
  PUBLIC_DEPS tovlin::juce_base fmt::fmt Threads::Threads
  PRIVATE_DEPS spdlog::spdlog)
