#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tovlin::test {

/** A small reparenting window manager for windowed tests, on the X server that DISPLAY names,
    running while it lives on a thread of its own with a connection of its own. It announces
    itself (_NET_SUPPORTING_WM_CHECK) and the work area it leaves to windows (_NET_WORKAREA: the
    screen less a panel of `topPanel` pixels at the top). Each top-level window that asks to be
    mapped gets a frame: its _NET_FRAME_EXTENTS are set, then it is reparented into a frame window
    as wide as it plus the sides and as high as it plus the title bar and the bottom, whose
    top-left corner is where the window was (north-west gravity, as common window managers place
    a window that gives no gravity). A framed window that asks for a new position and size gets
    them for its frame's corner and its own size, and is told where it now is on the screen. The
    manager places windows nowhere else: a window that asks to lie outside the work area does.
    Every place and size it gives a window's frame is recorded, in order. */
class ReparentingWindowManager {
public:
    struct Frame {
        int left = 0;
        int right = 0;
        int top = 0;
        int bottom = 0;
    };
    /** A rectangle on the screen. */
    struct Area {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;

        friend bool operator==(const Area&, const Area&) = default;
    };

    /** Takes the screen's window management (the server must have no other manager). */
    ReparentingWindowManager(Frame frame, int topPanel);
    /** Stops; the framed windows go back to the root window (the server's save-set). */
    ~ReparentingWindowManager();

    ReparentingWindowManager(const ReparentingWindowManager&) = delete;
    ReparentingWindowManager& operator=(const ReparentingWindowManager&) = delete;
    ReparentingWindowManager(ReparentingWindowManager&&) = delete;
    ReparentingWindowManager& operator=(ReparentingWindowManager&&) = delete;

    /** Whether it runs (the display could be opened). */
    [[nodiscard]] bool running() const noexcept { return m_display != nullptr; }
    /** The work area it announced. */
    [[nodiscard]] Area workArea() const noexcept { return m_workArea; }

    /** The frame around the window `client` (an X window id) on the screen, as the server has it
        now, or nothing while the window has none. Any thread: a connection of its own. */
    [[nodiscard]] static std::optional<Area> frameOf(unsigned long client);

    /** Each place and size this manager gave the frame of the window `client` so far, the first
        when it framed the window, in the order given. Any thread. */
    [[nodiscard]] std::vector<Area> framesGiven(unsigned long client) const;

private:
    struct Framed {
        unsigned long frame = 0;
    };

    void run();
    void handle(void* event);
    void frameWindow(unsigned long client);
    void configure(void* request);
    /** Tells a framed window its place on the screen (a synthetic ConfigureNotify). */
    void tellPlace(unsigned long client, int x, int y, int width, int height);
    void recordFrame(unsigned long client, const Area& frame);

    Frame m_frame;
    Area m_workArea;
    void* m_display = nullptr;
    unsigned long m_root = 0;
    unsigned long m_check = 0;
    int m_stopPipe[2] = {-1, -1};
    std::map<unsigned long, Framed> m_framed;
    mutable std::mutex m_givenMutex;
    std::map<unsigned long, std::vector<Area>> m_given; // guarded by m_givenMutex
    std::thread m_thread;
};

} // namespace tovlin::test
