#pragma once
// The device's one screen: its size in points, its scale (pixels per point),
// its unsafe edges, and the visible windows on it. Hit testing across
// windows and snapshots (the compositor's image of what the screen shows)
// start here. Main thread.

#include "Geometry.h"
#include "Image.h"
#include "View.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class View;
class Window;
struct Event;

struct ScreenDesc {
    Size size { 390, 844 };
    double scale = 2;
    // The notch and the home indicator of the phone these sizes describe.
    EdgeInsets safeAreaInsets { 47, 0, 34, 0 };
};

// Posted on the main thread when the screen starts or stops being captured
// (recorded, mirrored).
inline constexpr const char* ScreenCapturedDidChangeNotification = "UIScreenCapturedDidChangeNotification";

class Screen {
public:
    static Screen& main();

    // Throws std::invalid_argument for a size or scale that is not positive
    // and finite, or for a pixel size beyond 16384 in either direction.
    void configure(const ScreenDesc& desc);
    const ScreenDesc& description() const { return m_desc; }

    Rect bounds() const { return { { 0, 0 }, m_desc.size }; }
    double scale() const { return m_desc.scale; }
    EdgeInsets safeAreaInsets() const { return m_desc.safeAreaInsets; }
    // Width and height in pixels, rounded to whole pixels.
    int pixelWidth() const;
    int pixelHeight() const;

    // Whether the screen is being captured. Setting a different value posts
    // ScreenCapturedDidChangeNotification. Main thread.
    bool isCaptured() const { return m_captured; }
    void setCaptured(bool captured);

    // Visible windows, bottom to top.
    std::vector<std::shared_ptr<Window>> windows() const;
    std::shared_ptr<Window> keyWindow() const { return m_keyWindow.lock(); }

    // The view that takes a touch at this screen point: the windows are
    // asked from the top down, and the first that answers with a view wins.
    std::shared_ptr<View> hitTest(Point point, const Event* event = nullptr) const;
    // Delivers a tap at the screen point to the hit view, passing it up the
    // superview chain until a view handles it. Returns whether one did.
    bool sendTap(Point point);
    // One finger: a touch that begins goes to the view that hit testing
    // answers (the topmost visible window that answers one); its moves and
    // its end go to the same view, and an end inside that view is also a
    // tap there. A new touch cancels one still going. Returns the view that
    // has the touch, or none.
    std::shared_ptr<View> sendTouch(TouchPhase phase, Point point);

    // Lays out every visible window where needed.
    void layoutIfNeeded();
    // Asks for a layout pass at the end of the current turn of the main run loop.
    void setNeedsLayout();

    // What the screen shows now, as pixelWidth x pixelHeight RGBA pixels
    // over black.
    Image snapshot();
    // Throws foundation::Error when the file cannot be written.
    void saveScreenshotPNG(const std::string& path);

private:
    friend class Window;
    friend class Application; // lets go of the key window as the application ends
    Screen() = default;
    void windowDidShow(const std::shared_ptr<Window>& window);
    void windowDidHide(const std::shared_ptr<Window>& window);
    void setKeyWindow(const std::shared_ptr<Window>& window);
    uint64_t nextOrderStamp() { return ++m_orderCounter; }
    void prune() const;

    ScreenDesc m_desc;
    mutable std::vector<std::weak_ptr<Window>> m_windows;
    std::weak_ptr<Window> m_keyWindow;
    uint64_t m_orderCounter = 0;
    bool m_layoutScheduled = false;
    bool m_captured = false;
    std::shared_ptr<View> m_touchView;
};

}
