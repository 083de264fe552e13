#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace velk::model::details::service {

class CoreService;

/** How the callbacks of the service's imports reach the service from the import threads. They
    hold the link, never the service: a callback takes the service for one step (a use) and lets
    go of it right after. `close` (at shutdown, while the message thread still holds the service)
    refuses further uses and waits for those under way. So an import thread never keeps the service
    alive, never releases the last reference to it (the service would then be destroyed there and
    join the very thread it runs on), and never reaches it after its shutdown.

    Thread: `use` from the import threads; `close` on the message thread. */
class ImportServiceLink {
public:
    /** The service for one step of a callback, or nothing once the link is closed or the service
        is gone. The use ends when this is destroyed: keep it no longer than the step. */
    class Use {
    public:
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        Use(Use&&) = delete;
        Use& operator=(Use&&) = delete;

        [[nodiscard]] explicit operator bool() const noexcept { return m_service != nullptr; }
        [[nodiscard]] const std::shared_ptr<CoreService>& service() const noexcept { return m_service; }
        [[nodiscard]] CoreService* operator->() const noexcept { return m_service.get(); }

    private:
        friend class ImportServiceLink;
        Use(ImportServiceLink* link, std::shared_ptr<CoreService> service);

        ImportServiceLink* m_link; ///< null when no use was counted
        std::shared_ptr<CoreService> m_service;
    };

    explicit ImportServiceLink(std::weak_ptr<CoreService> service);

    [[nodiscard]] Use use();
    /** Refuses every further use and blocks until the uses under way have ended. */
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable m_usesEnded;
    std::weak_ptr<CoreService> m_service; // guarded by m_mutex; empty once closed
    int m_uses = 0;                       // guarded by m_mutex
};

} // namespace velk::model::details::service
