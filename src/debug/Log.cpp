#include "debug/Log.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <set>
#include <vector>

namespace quarn::debug {

namespace {

using Registry = std::vector<std::weak_ptr<Logger>>;

// Copy-on-write: log() copies the current list's pointer and reads that snapshot without holding a
// lock; add and remove publish a new list. So a logger can be removed at shutdown while worker
// threads still log. The pointer itself is guarded by a mutex held only for the copy or the swap:
// GCC 12's std::atomic<std::shared_ptr> releases its internal lock in load() with relaxed order, so
// a reader's access to the pointer was not ordered before the next store's write.
struct RegistrySlot {
    std::mutex mutex;
    std::shared_ptr<const Registry> current = std::make_shared<const Registry>(); // guarded by mutex
};

RegistrySlot& registrySlot()
{
    static RegistrySlot instance;
    return instance;
}

std::shared_ptr<const Registry> loadRegistry()
{
    auto& slot = registrySlot();
    const std::lock_guard lock(slot.mutex);
    return slot.current;
}

void storeRegistry(std::shared_ptr<const Registry> next)
{
    auto& slot = registrySlot();
    {
        const std::lock_guard lock(slot.mutex);
        slot.current.swap(next);
    }
    // The list replaced is released here, outside the lock (a reader may still hold it).
}

// Serialises add and remove, so neither loses the other's change.
std::mutex& writerMutex()
{
    static std::mutex instance;
    return instance;
}

const Logger::Callback* callbackFor(const Logger& logger, int level) noexcept
{
    switch (static_cast<unsigned>(level)) {
    case 0:
    case 1: return &logger.debug;
    case 2: return &logger.info;
    case 3: return &logger.warning;
    case 4: return &logger.error;
    case 5: return &logger.critical;
    default: return nullptr;
    }
}

} // namespace

void addLogger(std::weak_ptr<Logger> logger)
{
    const std::lock_guard lock(writerMutex());
    const auto current = loadRegistry();
    const auto locked = logger.lock();
    for (const auto& entry : *current) {
        const auto live = entry.lock();
        if (live && live == locked)
            return;
    }
    auto next = std::make_shared<Registry>(*current);
    next->push_back(std::move(logger));
    storeRegistry(std::move(next));
}

void removeLogger(const std::weak_ptr<Logger>& logger)
{
    const std::lock_guard lock(writerMutex());
    const auto current = loadRegistry();
    const auto locked = logger.lock();
    auto next = std::make_shared<Registry>();
    next->reserve(current->size());
    for (const auto& entry : *current) {
        const auto live = entry.lock();
        if (!live || live == locked)
            continue;
        next->push_back(entry);
    }
    storeRegistry(std::move(next));
}

void log(int level, std::string_view text)
{
    if (static_cast<unsigned>(level) > 5u)
        return;
    const auto snapshot = loadRegistry();
    for (const auto& entry : *snapshot) {
        const auto logger = entry.lock();
        if (!logger)
            continue;
        const auto* callback = callbackFor(*logger, level);
        if (callback == nullptr || !*callback)
            continue;
        // A copy, so the callable stays alive even if the record is changed meanwhile.
        const auto copy = *callback;
        copy(text);
    }
}

void reportAssertion(const char* expression, std::string_view path, std::uint32_t line)
{
    logFormatted<kCritical>("Assertion \"{}\" failed in {} line {}! ", expression, path, line);
}

std::shared_ptr<spdlog::sinks::sink> consoleSink()
{
    static const auto sink = [] {
        auto created = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::always);
        created->set_level(spdlog::level::warn);
        created->set_pattern("%+");
        return created;
    }();
    return sink;
}

std::shared_ptr<spdlog::sinks::sink> distSink()
{
    static const auto sink = [] {
        auto created = std::make_shared<spdlog::sinks::dist_sink_mt>();
        created->add_sink(consoleSink());
        return created;
    }();
    return sink;
}

std::shared_ptr<spdlog::logger> getOrCreateLogger(const std::string& name)
{
    static std::mutex mutex;
    static std::set<std::shared_ptr<spdlog::logger>> created;
    const std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(name))
        return existing;
    auto logger = std::make_shared<spdlog::logger>(name, distSink());
    logger->set_level(spdlog::level::warn);
    spdlog::register_logger(logger);
    created.insert(logger);
    return logger;
}

std::shared_ptr<spdlog::logger> getOrCreateLogger(const char* name)
{
    return getOrCreateLogger(std::string(name != nullptr ? name : ""));
}

} // namespace quarn::debug
