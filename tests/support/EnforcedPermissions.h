#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <thread>

namespace tovlin::test {

/** While it lives, the calling thread's effective capabilities lack the overrides of file
    permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER), so mode bits hold for this
    thread even when the tests run as root; the destructor raises them again (they stay in the
    permitted set). For code that must run on its own thread, such as the message thread.
    `isEnforced()` is false when the capabilities could not be read or dropped. */
class ScopedPermissionsEnforced {
public:
    ScopedPermissionsEnforced()
    {
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2]{m_saved[0], m_saved[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[capability / 32].effective &= ~(1u << (capability % 32));
        m_enforced = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~ScopedPermissionsEnforced()
    {
        if (m_enforced)
            syscall(SYS_capset, &m_header, m_saved);
    }
    ScopedPermissionsEnforced(const ScopedPermissionsEnforced&) = delete;
    ScopedPermissionsEnforced& operator=(const ScopedPermissionsEnforced&) = delete;

    [[nodiscard]] bool isEnforced() const { return m_enforced; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_enforced = false;
};

/** Runs the function on a new thread whose effective capabilities lack the overrides of file
    permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER), so that a folder's mode bits
    hold for that thread even when the tests run as root: a folder without read permission really
    cannot be listed. Linux keeps capabilities per thread, so the rest of the process keeps its
    own. Waits for the thread. Returns false (without running the function) when the capabilities
    could not be read or dropped. */
inline bool runWithPermissionsEnforced(const std::function<void()>& function)
{
    bool dropped = false;
    std::thread thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0)
            return;
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            data[capability / 32].effective &= ~(1u << (capability % 32));
        if (syscall(SYS_capset, &header, data) != 0)
            return;
        dropped = true;
        function();
    });
    thread.join();
    return dropped;
}

} // namespace tovlin::test
