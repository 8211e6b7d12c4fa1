#pragma once
// Device controls: what the phone's system delivers to an app from outside
// (a link opened, a web page continued, remote-notification registration
// and delivery, a screenshot taken by the user, screen capture starting and
// stopping), reaching a running app over a Unix-domain socket that only the
// same user can open. Each command is delivered on the main thread, as the
// platform delivers it; the reply says what happened.
//
// Protocol: one command line in, one reply line out ("ok ..." or
// "error: ..."), then the connection closes.
//   open-url URL
//   continue-activity URL                         a web-browsing activity
//   register-remote-notifications token HEX
//   register-remote-notifications error MESSAGE
//   remote-notification [KEY=VALUE ...]           the notification's user info
//   screenshot /ABSOLUTE/PATH.png                 saves the screen, then posts the notification
//   capture start|stop

#include "foundation/Value.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace ui {

struct DeviceControlCommand {
    enum class Kind { OpenURL, ContinueActivity, RegisteredToken, RegistrationFailed, RemoteNotification, Screenshot, CaptureStart, CaptureStop };
    Kind kind = Kind::OpenURL;
    std::string text; // the URL, the error message or the screenshot's path
    std::vector<uint8_t> token;
    foundation::Object userInfo;
};

// Any thread. A command, or the reason the line is not one.
std::variant<DeviceControlCommand, std::string> parseDeviceControlCommand(const std::string& line);

// Main thread: delivers the command to the application; gives the reply.
// `waitForAnswer` is how long a remote notification's answer is awaited.
std::string performDeviceControlCommand(const DeviceControlCommand& command);

// Where an app listens unless told otherwise: $XDG_RUNTIME_DIR/tessivane/control.sock,
// or /tmp/tessivane-UID/control.sock without XDG_RUNTIME_DIR.
std::string defaultDeviceControlSocketPath();

class DeviceControlServer {
public:
    // Main thread. Listens at `path` (mode 0600), making its folder (mode
    // 0700) when missing. Refuses a folder that is not the user's own or that
    // others may enter, and a socket another process still listens on.
    static std::unique_ptr<DeviceControlServer> start(const std::string& path, std::string* error);
    // Main thread: stops listening and removes the socket.
    ~DeviceControlServer();

    const std::string& path() const { return m_path; }

private:
    DeviceControlServer() = default;
    void serve();
    void handle(int connection);

    std::string m_path;
    int m_listener = -1;
    int m_wakePipe[2] = { -1, -1 };
    std::thread m_thread;
};

}
