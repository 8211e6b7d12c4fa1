// Device controls: the command language, and the socket that delivers
// commands to the main thread for the same user only.

#include "ui/Application.h"
#include "ui/DeviceControls.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include "dispatch/RunLoop.h"
#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ui;
using Kind = DeviceControlCommand::Kind;

// Each good line must parse to a command with the listed kind and text. The trailing carriage
// return in the continue-activity case is dropped from the text, and both capture commands carry
// empty text.
TEST(DeviceControlCommands, GoodLinesParseToTheirCommands)
{
    struct Case {
        const char* line;
        Kind kind;
        const char* text;
    };
    for (auto& c : std::initializer_list<Case> {
             { "open-url tessivane://export", Kind::OpenURL, "tessivane://export" },
             { "continue-activity https://example.com/a?b=c\r", Kind::ContinueActivity, "https://example.com/a?b=c" },
             { "register-remote-notifications error no network here", Kind::RegistrationFailed, "no network here" },
             { "screenshot /tmp/shot.png", Kind::Screenshot, "/tmp/shot.png" },
             { "capture start", Kind::CaptureStart, "" },
             { "capture stop", Kind::CaptureStop, "" },
         }) {
        auto parsed = parseDeviceControlCommand(c.line);
        // On failure the parsed result holds an error string instead, which the message prints
        // before the assert ends the test.
        ASSERT_TRUE(std::holds_alternative<DeviceControlCommand>(parsed)) << c.line << ": " << std::get<std::string>(parsed);
        auto& command = std::get<DeviceControlCommand>(parsed);
        EXPECT_EQ(command.kind, c.kind) << c.line;
        EXPECT_EQ(command.text, c.text) << c.line;
    }
    // Token hex may mix cases: "00aBff" gives the bytes 0x00, 0xab and 0xff.
    auto token = std::get<DeviceControlCommand>(parseDeviceControlCommand("register-remote-notifications token 00aBff"));
    EXPECT_EQ(token.kind, Kind::RegisteredToken);
    EXPECT_EQ(token.token, (std::vector<uint8_t> { 0x00, 0xab, 0xff }));
    // Each pair splits at its first equals sign only, so "title=hello=world" keeps "hello=world"
    // as the value.
    auto note = std::get<DeviceControlCommand>(parseDeviceControlCommand("remote-notification id=7 title=hello=world"));
    EXPECT_EQ(note.kind, Kind::RemoteNotification);
    EXPECT_EQ(note.userInfo, (foundation::Object { { "id", "7" }, { "title", "hello=world" } }));
}

// Each bad line must give an error string containing the listed fragment; the check uses find, so
// the full message may say more.
TEST(DeviceControlCommands, MalformedOrUnknownLinesSayWhatIsWrong)
{
    struct Case {
        const char* line;
        const char* message;
    };
    for (auto& c : std::initializer_list<Case> {
             { "", "empty command" },
             { "reboot now", "unknown command \"reboot\"" },
             { "open-url", "usage: open-url URL" },
             { "open-url not a link", "usage: open-url URL" },
             { "open-url no-scheme", "not a URL with a scheme" },
             { "continue-activity tessivane://export", "needs an http or https URL" },
             { "register-remote-notifications token abc", "even number of hexadecimal digits" },
             { "register-remote-notifications token zz", "even number of hexadecimal digits" },
             { "register-remote-notifications maybe x", "usage: register-remote-notifications" },
             { "remote-notification =x", "expected KEY=VALUE" },
             { "screenshot shot.png", "must be absolute" },
             { "capture sideways", "usage: capture start|stop" },
         }) {
        auto parsed = parseDeviceControlCommand(c.line);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.line;
        EXPECT_NE(std::get<std::string>(parsed).find(c.message), std::string::npos) << c.line << " -> " << std::get<std::string>(parsed);
    }
}

namespace {

// Acts as a client: connects to the Unix socket, writes the line, half-closes the write side so
// the server sees end of input, then reads until the server closes. A failed connect returns "<no
// connection>" instead of a reply.
std::string send(const std::string& path, const std::string& line)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path rather than writing past the buffer.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "<no connection>";
    }
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[512];
    // Reading stops when recv returns 0 on close or a negative value on error, so the reply is
    // everything the server sent.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, size_t(n));
    ::close(fd);
    return reply;
}

// Each test gets a fresh private folder from mkdtemp holding the socket, a running server, and two
// observers that append to notes which notification arrived and whether it came on the main
// thread.
class DeviceControlSocket : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/device-controls-XXXXXX";
        // mkdtemp replaces the Xs in place, so pattern then holds the created folder's name.
        ASSERT_TRUE(::mkdtemp(pattern));
        folder = pattern;
        path = folder + "/control.sock";
        std::string error;
        server = DeviceControlServer::start(path, &error);
        // start returns null and fills error when it cannot listen.
        ASSERT_TRUE(server) << error;
        observer = foundation::NotificationCenter::defaultCenter().addObserver(ScreenCapturedDidChangeNotification, [this](auto&) {
            notes.push_back(std::string("captured ") + (dispatch::isMainThread() ? "main" : "other"));
        });
        shots = foundation::NotificationCenter::defaultCenter().addObserver(ApplicationUserDidTakeScreenshotNotification, [this](auto&) {
            notes.push_back(std::string("screenshot ") + (dispatch::isMainThread() ? "main" : "other"));
        });
    }
    void TearDown() override
    {
        // Observers are removed before the fixture is destroyed, since their callbacks capture
        // this and write into notes.
        foundation::NotificationCenter::defaultCenter().removeObserver(observer);
        foundation::NotificationCenter::defaultCenter().removeObserver(shots);
        server.reset();
        // Removes the socket file and any screenshots a test saved there.
        std::filesystem::remove_all(folder);
    }
    // The client waits on another thread while the main run loop delivers.
    std::string command(const std::string& line)
    {
        // The client runs on another thread because the server delivers commands on the main
        // thread; blocking here on the reply would stop the main run loop and no reply would come.
        auto reply = std::async(std::launch::async, [&] { return send(path, line); });
        // The condition polls the future with a zero wait on each turn; after ten seconds runUntil
        // returns and get then blocks until send ends.
        dispatch::RunLoop::main().runUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(10));
        return reply.get();
    }

    std::string folder, path;
    std::unique_ptr<DeviceControlServer> server;
    foundation::NotificationCenter::Observer observer, shots;
    std::vector<std::string> notes;
};

}

// The socket must be readable and writable by its owner only (0600), inside a folder only the
// owner may enter (0700).
TEST_F(DeviceControlSocket, OnlyItsUserCanReachIt)
{
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A second app at the same place is refused while this one listens.
    std::string error;
    // A second server at the same path fails while the first still listens.
    EXPECT_FALSE(DeviceControlServer::start(path, &error));
    EXPECT_NE(error.find("already listens"), std::string::npos) << error;

    // A folder others may enter is refused.
    auto open = folder + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // mkdir's mode passes through the umask, so chmod sets 0755 explicitly to make the folder open
    // to others.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    EXPECT_FALSE(DeviceControlServer::start(open + "/control.sock", &error));
    EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
}

TEST_F(DeviceControlSocket, CaptureAndScreenshotsArriveOnTheMainThread)
{
    auto window = std::make_shared<Window>(Screen::main().bounds());
    window->setBackgroundColor(Color { 1, 0, 0, 1 });
    window->makeKeyAndVisible();
    // Capture state and notes are reset so the expected notes at the end start from a known state.
    Screen::main().setCaptured(false);
    notes.clear();

    // Each capture change posts a notification, which the observers record as "captured main".
    EXPECT_EQ(command("capture start\n"), "ok captured\n");
    EXPECT_TRUE(Screen::main().isCaptured());
    EXPECT_EQ(command("capture stop\n"), "ok not captured\n");
    EXPECT_FALSE(Screen::main().isCaptured());

    auto shot = folder + "/shot.png";
    EXPECT_EQ(command("screenshot " + shot + "\n"), "ok " + shot + "\n");
    auto image = Image::fromPNGFile(shot);
    EXPECT_EQ(image.width(), Screen::main().pixelWidth());
    // The red window covers the screen bounds, so pixel (3, 3) reads 255, 0, 0, 255.
    EXPECT_EQ(image.pixel(3, 3), (Pixel { 255, 0, 0, 255 }));
    EXPECT_EQ(notes, (std::vector<std::string> { "captured main", "captured main", "screenshot main" }));
}

TEST_F(DeviceControlSocket, MalformedCommandsGetAnErrorAndChangeNothing)
{
    Screen::main().setCaptured(false);
    notes.clear();
    for (const char* line : { "capture sideways\n", "screenshot relative.png\n", "launch-missiles\n", "\n" }) {
        auto reply = command(line);
        // rfind from position 0 checks that the reply starts with "error: ".
        EXPECT_EQ(reply.rfind("error: ", 0), 0u) << line << " -> " << reply;
    }
    // A screenshot that cannot be written is an error, and no notification.
    auto reply = command("screenshot " + folder + "/missing/shot.png\n");
    EXPECT_EQ(reply.rfind("error: cannot save the screenshot", 0), 0u) << reply;
    EXPECT_FALSE(Screen::main().isCaptured());
    // None of the bad commands changed capture state or posted a notification.
    EXPECT_TRUE(notes.empty());
    // Without an application delegate a link is delivered but not handled.
    EXPECT_EQ(command("open-url tessivane://export\n"), "ok not handled\n");
}
