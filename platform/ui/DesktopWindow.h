#pragma once
// The screen shown in a window on the desktop (SDL2): every frame the
// compositor makes of the screen, at the screen's pixel size or scaled down
// to fit the desktop. The mouse acts as one finger: press, drag and release
// become touches routed by the screen's hit testing. Closing the window ends
// the application. Main thread.

#include "Geometry.h"

#include "dispatch/RunLoop.h"

#include <memory>
#include <optional>
#include <string>

namespace ui {

struct DesktopWindowDesc {
    std::string title = "Tessivane";
    int framesPerSecond = 60;
};

class DesktopWindow {
public:
    // Whether the process has a desktop to show a window on (X11 or Wayland).
    static bool displayAvailable();
    // Opens the window; none, with `error` set, when the desktop refuses.
    static std::unique_ptr<DesktopWindow> open(const DesktopWindowDesc& desc, std::string* error);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // The window's size in pixels; the screen fills it.
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Frames shown so far.
    uint64_t frameCount() const { return m_frames; }

    // Handles pending input, then composites the screen and shows it.
    void update();

private:
    DesktopWindow() = default;
    void handleEvents();
    void present();
    Point toScreenPoint(int x, int y) const;

    struct SDLState;
    std::unique_ptr<SDLState> m_sdl;
    std::shared_ptr<dispatch::Timer> m_timer;
    int m_width = 0;
    int m_height = 0;
    uint64_t m_frames = 0;
    bool m_mouseDown = false;
};

}
