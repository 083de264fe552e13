# Header-only helpers that need nothing but the standard library: the flag set, a flat hash map
# and set, `VELK_TRY` for std::expected, the liveness token. The core links them for everything
# above it; the backend records, which link no JUCE, link them alone.
tovlin_add_library(util
  HEADERS
    util/Expected.h
    util/FlagSet.h
    util/FlatHash.h
    util/FlatHashMap.h
    util/LivenessToken.h)

# Core utilities: the event bus and catalogue, the log facade, the task threads, the debouncer,
# text helpers, and the model's identities and value types every subsystem passes around.
tovlin_add_library(core
  SRCS
    debug/Log.cpp
    debug/RepeatedLineLimiter.cpp
    model/SemanticVersion.cpp
    model/events/EventBroadcaster.cpp
    model/events/EventSubscriber.cpp
    concurrency/detail/TaskWorker.cpp
    util/events/Debouncer.cpp
    util/text/Base64.cpp
    util/text/Formatters.cpp
    util/text/StringHelpers.cpp
  HEADERS
    concurrency/CancelFlag.h
    concurrency/TaskPriorityQueueThread.h
    concurrency/TaskQueueThread.h
    concurrency/TaskThreadPool.h
    debug/Logger.h
    model/Enumerations.h
    model/FileMismatch.h
    model/Identities.h
    model/ImportState.h
    model/events/EventBox.h
    model/events/Events.h
    model/events/Listener.h
    model/events/TypeId.h
  PUBLIC_DEPS tovlin::util tovlin::juce_base fmt::fmt Threads::Threads
  PRIVATE_DEPS spdlog::spdlog)
