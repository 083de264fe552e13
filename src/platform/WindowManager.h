#pragma once

namespace velk::platform {

/** Whether a window manager runs on the desktop: only then do top-level windows get a native
    frame and title bar. Linux: the X server's root window names a supporting window
    (_NET_SUPPORTING_WM_CHECK); without an X display there is none. Any thread; never throws. */
[[nodiscard]] bool isWindowManagerRunning() noexcept;

} // namespace velk::platform
