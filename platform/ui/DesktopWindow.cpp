/*
 * Shows the composited screen in an SDL window driven by a repeating main-loop timer. Each tick
 * drains SDL events, turning left-button mouse input into screen touches and a closed window into
 * Application::stop. It then snapshots the screen and streams the frame into a texture stretched
 * over the window. open starts the video subsystem, sizes the window to fit the desktop, makes a
 * renderer and schedules the timer; the destructor invalidates the timer, and SDLState then
 * releases the SDL objects and the subsystem.
 */
#include "DesktopWindow.h"

#include "Application.h"
#include "Screen.h"
#include "View.h"

#include "foundation/Console.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace ui {

struct DesktopWindow::SDLState {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0;
    int textureHeight = 0;

    // Releases in reverse order of creation and balances the SDL_InitSubSystem that succeeded
    // before this state was made, also when open fails later.
    ~SDLState()
    {
        if (texture)
            SDL_DestroyTexture(texture);
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

bool DesktopWindow::displayAvailable()
{
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        // A variable set to an empty string counts as absent.
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

std::unique_ptr<DesktopWindow> DesktopWindow::open(const DesktopWindowDesc& desc, std::string* error)
{
    auto fail = [&](const std::string& what) -> std::unique_ptr<DesktopWindow> {
        if (error)
            *error = what + ": " + SDL_GetError();
        return nullptr;
    };
    // Ctrl-C keeps ending the process as it does without a window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return fail("cannot start the desktop video");
    std::unique_ptr<DesktopWindow> self(new DesktopWindow);
    self->m_sdl = std::make_unique<SDLState>();

    // The screen's pixel size, scaled down (never up) to fit the desktop.
    const Screen& screen = Screen::main();
    int pixelWidth = screen.pixelWidth(), pixelHeight = screen.pixelHeight();
    double fit = 1;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0)
        fit = std::min({ 1.0, double(usable.w) / pixelWidth, double(usable.h) / pixelHeight });
    self->m_width = std::max(1, int(std::floor(pixelWidth * fit)));
    self->m_height = std::max(1, int(std::floor(pixelHeight * fit)));

    self->m_sdl->window = SDL_CreateWindow(desc.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
        self->m_width, self->m_height, SDL_WINDOW_SHOWN);
    if (!self->m_sdl->window)
        return fail("cannot open a window");
    self->m_sdl->renderer = SDL_CreateRenderer(self->m_sdl->window, -1, 0);
    // Falls back to a software renderer when the default one cannot be made.
    if (!self->m_sdl->renderer)
        self->m_sdl->renderer = SDL_CreateRenderer(self->m_sdl->window, -1, SDL_RENDERER_SOFTWARE);
    if (!self->m_sdl->renderer)
        return fail("cannot draw into the window");
    // SDL reads this hint when a texture is made, so it still applies to the frame texture that
    // present creates later.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");

    // The frame rate is kept between 1 and 240, e.g. 60 gives an interval of about 16.7 ms.
    int fps = std::clamp(desc.framesPerSecond, 1, 240);
    auto interval = std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    DesktopWindow* raw = self.get();
    // The window lives until the process ends or its owner lets it go, which
    // invalidates the timer first.
    self->m_timer = dispatch::RunLoop::main().scheduleTimer(interval, true, true, [raw](dispatch::Timer&) { raw->update(); });
    // Shows a first frame at once instead of after the first timer interval.
    self->present();
    return self;
}

DesktopWindow::~DesktopWindow()
{
    if (m_timer)
        m_timer->invalidate();
}

Point DesktopWindow::toScreenPoint(int x, int y) const
{
    Size size = Screen::main().bounds().size;
    // Maps the centre of a window pixel to screen points: with 400 points over 500 pixels, x = 0
    // becomes 0.5 * 400 / 500 = 0.4.
    return { (x + 0.5) * size.width / m_width, (y + 0.5) * size.height / m_height };
}

void DesktopWindow::handleEvents()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            Application::shared().stop(0);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT) {
                // Only the left button counts; the flag keeps moves and releases from sending
                // touches that never began in this window.
                m_mouseDown = true;
                Screen::main().sendTouch(TouchPhase::Began, toScreenPoint(event.button.x, event.button.y));
            }
            break;
        case SDL_MOUSEMOTION:
            if (m_mouseDown && (event.motion.state & SDL_BUTTON_LMASK))
                Screen::main().sendTouch(TouchPhase::Moved, toScreenPoint(event.motion.x, event.motion.y));
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT && m_mouseDown) {
                m_mouseDown = false;
                Screen::main().sendTouch(TouchPhase::Ended, toScreenPoint(event.button.x, event.button.y));
            }
            break;
        default:
            break;
        }
    }
}

void DesktopWindow::present()
{
    Image frame = Screen::main().snapshot();
    if (frame.isEmpty())
        return;
    auto& sdl = *m_sdl;
    // The texture follows the frame's size; when it cannot be made the size fields are still
    // updated, and the null texture makes the next frame try again.
    if (!sdl.texture || sdl.textureWidth != frame.width() || sdl.textureHeight != frame.height()) {
        if (sdl.texture)
            SDL_DestroyTexture(sdl.texture);
        // Bytes R, G, B, A in memory, as the compositor's images hold them.
        sdl.texture = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, frame.width(), frame.height());
        sdl.textureWidth = frame.width();
        sdl.textureHeight = frame.height();
        if (!sdl.texture) {
            foundation::printDiagnostic(std::string("desktop window: cannot make a texture: ") + SDL_GetError());
            return;
        }
    }
    SDL_UpdateTexture(sdl.texture, nullptr, frame.data(), int(frame.bytesPerRow()));
    SDL_RenderClear(sdl.renderer);
    // A null destination stretches the frame over the whole window.
    SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
    SDL_RenderPresent(sdl.renderer);
    ++m_frames;
}

void DesktopWindow::update()
{
    handleEvents();
    present();
}

}
