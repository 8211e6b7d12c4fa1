/*
 * Serves text commands on a Unix socket so that tools run by the same user can drive the running
 * app. A listener thread accepts one connection at a time, checks the peer's user and reads one
 * line, which parseDeviceControlCommand turns into a DeviceControlCommand or an error text. A
 * valid command is posted to the main run loop, where performDeviceControlCommand hands it to
 * Application or Screen, while the thread waits a bounded time to send the one-line answer. start
 * prepares a private folder and the socket; the destructor wakes the thread through a pipe, joins
 * it and removes the socket.
 */
#include "DeviceControls.h"

#include "Application.h"
#include "Screen.h"

#include "dispatch/RunLoop.h"
#include "foundation/Console.h"
#include "foundation/NotificationCenter.h"
#include "foundation/URL.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ui {

namespace {

constexpr size_t MaxLineLength = 64 * 1024;
constexpr auto ReplyTimeout = std::chrono::seconds(10);
constexpr auto ReadTimeout = std::chrono::seconds(5);

// Splits on any run of whitespace, so leading, trailing and repeated spaces produce no empty
// words.
std::vector<std::string> splitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Two digits per byte, in either case: "0aFF" gives 0x0a, 0xff; empty text, an odd length or a
// character that is not a hex digit gives none.
std::optional<std::vector<uint8_t>> parseHex(const std::string& text)
{
    if (text.empty() || text.size() % 2)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(uint8_t(high * 16 + low));
    }
    return bytes;
}

const char* fetchResultName(BackgroundFetchResult result)
{
    switch (result) {
    case BackgroundFetchResult::NewData:
        return "new-data";
    case BackgroundFetchResult::NoData:
        return "no-data";
    case BackgroundFetchResult::Failed:
        return "failed";
    }
    return "?";
}

// Each reply is one newline-ended line, so line breaks inside the text become spaces.
std::string sanitizeReply(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

}

std::variant<DeviceControlCommand, std::string> parseDeviceControlCommand(const std::string& line)
{
    std::string trimmed = line;
    // Only trailing blanks and a carriage return need removing here; splitWords already ignores
    // leading ones.
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == ' ' || trimmed.back() == '\t'))
        trimmed.pop_back();
    auto words = splitWords(trimmed);
    if (words.empty())
        return std::string("empty command; expected one of open-url, continue-activity, register-remote-notifications, remote-notification, screenshot, capture");
    const std::string& verb = words[0];
    DeviceControlCommand command;
    // Sets command.text to the URL's absolute form, or returns an error text when there is not
    // exactly one argument or the URL has no scheme.
    auto linkArgument = [&](const char* usage) -> std::optional<std::string> {
        if (words.size() != 2)
            return std::string("usage: ") + usage;
        auto url = foundation::URL::parse(words[1]);
        if (!url || url->scheme().empty())
            return "not a URL with a scheme: \"" + words[1] + "\"";
        command.text = url->absoluteString();
        return std::nullopt;
    };
    if (verb == "open-url") {
        command.kind = DeviceControlCommand::Kind::OpenURL;
        if (auto error = linkArgument("open-url URL"))
            return *error;
        return command;
    }
    if (verb == "continue-activity") {
        command.kind = DeviceControlCommand::Kind::ContinueActivity;
        if (auto error = linkArgument("continue-activity URL"))
            return *error;
        // Checked on the absolute string made by parsing, not on the raw argument.
        if (command.text.rfind("http://", 0) != 0 && command.text.rfind("https://", 0) != 0)
            return "a web-browsing activity needs an http or https URL, got \"" + command.text + "\"";
        return command;
    }
    if (verb == "register-remote-notifications") {
        const char* usage = "usage: register-remote-notifications token HEX | register-remote-notifications error MESSAGE";
        // At least the kind and one more word are needed, so an error with no message is rejected.
        if (words.size() < 3)
            return std::string(usage);
        if (words[1] == "token") {
            if (words.size() != 3)
                return std::string(usage);
            auto token = parseHex(words[2]);
            if (!token)
                return "the token must be an even number of hexadecimal digits, got \"" + words[2] + "\"";
            command.kind = DeviceControlCommand::Kind::RegisteredToken;
            command.token = std::move(*token);
            return command;
        }
        if (words[1] == "error") {
            command.kind = DeviceControlCommand::Kind::RegistrationFailed;
            // The message is cut from the trimmed line rather than rebuilt from words, so its own
            // spacing stays: "register-remote-notifications error  disk  full" gives "disk  full";
            // the search for "error" starts past the 29-character verb.
            auto at = trimmed.find("error", trimmed.find("register-remote-notifications") + 29);
            command.text = trimmed.substr(at + 5);
            command.text.erase(0, command.text.find_first_not_of(" \t"));
            return command;
        }
        return std::string(usage);
    }
    if (verb == "remote-notification") {
        command.kind = DeviceControlCommand::Kind::RemoteNotification;
        // Each further word must be KEY=VALUE with a non-empty key; an empty value such as
        // "badge=" is allowed, and no pairs at all gives an empty userInfo.
        for (size_t i = 1; i < words.size(); ++i) {
            auto equals = words[i].find('=');
            if (equals == std::string::npos || equals == 0)
                return "expected KEY=VALUE, got \"" + words[i] + "\"";
            command.userInfo.set(words[i].substr(0, equals), words[i].substr(equals + 1));
        }
        return command;
    }
    if (verb == "screenshot") {
        if (words.size() != 2)
            return std::string("usage: screenshot /ABSOLUTE/PATH.png");
        // words[1] is never empty, because splitWords yields no empty words, so its first
        // character can be read.
        if (words[1][0] != '/')
            return "the screenshot's path must be absolute, got \"" + words[1] + "\"";
        command.kind = DeviceControlCommand::Kind::Screenshot;
        command.text = words[1];
        return command;
    }
    if (verb == "capture") {
        if (words.size() != 2 || (words[1] != "start" && words[1] != "stop"))
            return std::string("usage: capture start|stop");
        command.kind = words[1] == "start" ? DeviceControlCommand::Kind::CaptureStart : DeviceControlCommand::Kind::CaptureStop;
        return command;
    }
    return "unknown command \"" + verb + "\"; expected one of open-url, continue-activity, register-remote-notifications, remote-notification, screenshot, capture";
}

std::string performDeviceControlCommand(const DeviceControlCommand& command)
{
    // Runs on the main thread, where handle posts it, because Application's methods are
    // main-thread only.
    Application& app = Application::shared();
    switch (command.kind) {
    case DeviceControlCommand::Kind::OpenURL:
        // The reply tells whether the delegate returned true.
        return app.openURL(*foundation::URL::parse(command.text)) ? "ok handled" : "ok not handled";
    case DeviceControlCommand::Kind::ContinueActivity: {
        UserActivity activity { UserActivity::BrowsingWebType, foundation::URL::parse(command.text) };
        return app.continueUserActivity(activity) ? "ok handled" : "ok not handled";
    }
    case DeviceControlCommand::Kind::RegisteredToken:
        app.registeredForRemoteNotifications(command.token);
        return "ok";
    case DeviceControlCommand::Kind::RegistrationFailed:
        app.failedToRegisterForRemoteNotifications(foundation::Error::make("tessivane.DeviceControls", 1, command.text));
        return "ok";
    case DeviceControlCommand::Kind::RemoteNotification: {
        // The answer may come later, from any thread; the reply waits for it a while.
        struct Answer {
            std::mutex mutex;
            std::condition_variable changed;
            std::optional<BackgroundFetchResult> result;
        };
        auto answer = std::make_shared<Answer>();
        // Answer is shared so the completion can outlive this call; only its first result is kept.
        app.receivedRemoteNotification(command.userInfo, [answer](BackgroundFetchResult result) {
            std::lock_guard lock(answer->mutex);
            if (!answer->result)
                answer->result = result;
            answer->changed.notify_all();
        });
        std::lock_guard lock(answer->mutex);
        // Reports the result only when the completion ran before this check, e.g. during the call
        // above; otherwise the reply is "ok delivered".
        return answer->result ? std::string("ok ") + fetchResultName(*answer->result) : std::string("ok delivered");
    }
    case DeviceControlCommand::Kind::Screenshot:
        try {
            Screen::main().saveScreenshotPNG(command.text);
        } catch (const std::exception& error) {
            return std::string("error: cannot save the screenshot: ") + error.what();
        }
        // The screenshot notification is posted only after the file was saved.
        foundation::NotificationCenter::defaultCenter().post(ApplicationUserDidTakeScreenshotNotification);
        return "ok " + command.text;
    case DeviceControlCommand::Kind::CaptureStart:
    case DeviceControlCommand::Kind::CaptureStop:
        Screen::main().setCaptured(command.kind == DeviceControlCommand::Kind::CaptureStart);
        // The reply reports the state read back from the screen after setting it.
        return Screen::main().isCaptured() ? "ok captured" : "ok not captured";
    }
    return "error: unknown command";
}

std::string defaultDeviceControlSocketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute runtime folder is used; otherwise the socket goes in a per-user folder
    // under /tmp named with the real user id.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/tessivane/control.sock";
    return "/tmp/tessivane-" + std::to_string(::getuid()) + "/control.sock";
}

namespace {

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path needs room for the path and its terminating NUL, so a path as long as the field is
    // refused.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The folder must be ours and closed to others: then no one else can reach
// the socket, whatever its own mode.
std::optional<std::string> prepareFolder(const std::filesystem::path& folder)
{
    struct stat info;
    // lstat does not follow links, so a symbolic link in place of the folder fails the folder test
    // below.
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return "cannot inspect " + folder.string() + ": " + std::strerror(errno);
        // EEXIST covers another process making the folder in between; the lstat that follows
        // checks whatever is there now.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return "cannot make " + folder.string() + ": " + std::strerror(errno);
        if (::lstat(folder.c_str(), &info) != 0)
            return "cannot inspect " + folder.string() + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode))
        return folder.string() + " is not a folder";
    if (info.st_uid != ::geteuid())
        return folder.string() + " belongs to another user";
    // Any group or other permission bit is refused, e.g. mode 0750 fails and 0700 passes.
    if (info.st_mode & 077)
        return folder.string() + " is open to other users (mode " + std::to_string(info.st_mode & 0777) + "); it must be 0700";
    return std::nullopt;
}

}

std::unique_ptr<DeviceControlServer> DeviceControlServer::start(const std::string& path, std::string* error)
{
    auto fail = [&](const std::string& what) -> std::unique_ptr<DeviceControlServer> {
        if (error)
            *error = what;
        return nullptr;
    };
    sockaddr_un address;
    // The path must be absolute and fit in sun_path before anything on disk is touched.
    if (path.empty() || path[0] != '/' || !fillAddress(path, address))
        return fail("the socket path must be absolute and shorter than " + std::to_string(sizeof address.sun_path) + " bytes: " + path);
    if (auto problem = prepareFolder(std::filesystem::path(path).parent_path()))
        return fail(*problem);

    // A socket left by an app that ended is replaced; one that answers is not.
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return fail(path + " exists and is not a socket");
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A successful connect means a live server; a failed connect means a stale file, which is
        // removed so that bind can reuse the path.
        bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        if (alive)
            return fail("another app already listens at " + path);
        ::unlink(path.c_str());
    }

    std::unique_ptr<DeviceControlServer> server(new DeviceControlServer);
    server->m_path = path;
    server->m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server->m_listener < 0)
        return fail(std::string("cannot make a socket: ") + std::strerror(errno));
    // The umask makes bind create the socket file with no permissions for group or others from the
    // start; chmod then sets 0600 explicitly.
    mode_t old = ::umask(0177);
    int bound = ::bind(server->m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    if (bound != 0)
        return fail("cannot listen at " + path + ": " + std::strerror(errno));
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(server->m_listener, 8) != 0) {
        std::string what = "cannot listen at " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return fail(what);
    }
    if (::pipe2(server->m_wakePipe, O_CLOEXEC) != 0) {
        ::unlink(path.c_str());
        return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    // The thread gets a raw pointer; the destructor joins it before any member goes away.
    server->m_thread = std::thread([raw = server.get()] { raw->serve(); });
    return server;
}

DeviceControlServer::~DeviceControlServer()
{
    // One byte on the wake pipe makes the thread's poll return, so join does not wait for a
    // connection.
    if (m_wakePipe[1] >= 0) {
        char byte = 0;
        [[maybe_unused]] auto written = ::write(m_wakePipe[1], &byte, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    // The listener is closed and the socket file removed only after the thread has stopped using
    // them.
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(m_path.c_str());
    }
    for (int fd : m_wakePipe)
        if (fd >= 0)
            ::close(fd);
}

void DeviceControlServer::serve()
{
    for (;;) {
        pollfd fds[2] = { { m_listener, POLLIN, 0 }, { m_wakePipe[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            foundation::printDiagnostic(std::string("device controls: poll failed: ") + std::strerror(errno));
            return;
        }
        // A readable wake pipe ends the thread even when a connection is waiting at the same time.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // Connections are handled one by one on this thread, so a slow client delays the next one
        // by up to the read and reply timeouts.
        handle(connection);
        ::close(connection);
    }
}

void DeviceControlServer::handle(int connection)
{
    auto reply = [&](std::string text) {
        text = sanitizeReply(std::move(text)) + "\n";
        const char* data = text.data();
        size_t left = text.size();
        while (left > 0) {
            // MSG_NOSIGNAL turns a peer that went away into an error return instead of SIGPIPE;
            // partial sends continue from where they stopped.
            ssize_t n = ::send(connection, data, left, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            data += n;
            left -= size_t(n);
        }
    };
    ucred peer {};
    socklen_t length = sizeof peer;
    // The peer's user must match the server's effective user; the private folder already limits
    // who can connect, and this check holds for each connection.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        reply("error: device controls answer only their own user");
        return;
    }
    // Each recv waits at most 5 seconds, so a client that sends nothing cannot hold the thread for
    // ever.
    timeval timeout { std::chrono::seconds(ReadTimeout).count(), 0 };
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string line;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        line.append(buffer, size_t(n));
        // Reading stops at the first newline or once more than 64 KiB have arrived; anything after
        // the newline is dropped, so each connection carries one command.
        if (line.find('\n') != std::string::npos || line.size() > MaxLineLength)
            break;
    }
    if (line.size() > MaxLineLength) {
        reply("error: command longer than " + std::to_string(MaxLineLength) + " bytes");
        return;
    }
    // A line without a newline is still accepted when the client closed its side or stopped
    // sending, e.g. "capture start" followed by a shutdown.
    if (auto end = line.find('\n'); end != std::string::npos)
        line.resize(end);
    else if (line.empty()) {
        reply("error: no command received");
        return;
    }
    auto parsed = parseDeviceControlCommand(line);
    if (auto* problem = std::get_if<std::string>(&parsed)) {
        reply("error: " + *problem);
        return;
    }
    // Delivered on the main thread; the reply waits for it a bounded time.
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    dispatch::RunLoop::main().post([command = std::get<DeviceControlCommand>(parsed), done] {
        try {
            done->set_value(performDeviceControlCommand(command));
        } catch (const std::exception& error) {
            done->set_value(std::string("error: ") + error.what());
        }
    });
    // On timeout the client gets an error, yet the command still runs when the main loop reaches
    // it.
    if (result.wait_for(ReplyTimeout) != std::future_status::ready) {
        reply("error: the app did not answer within " + std::to_string(ReplyTimeout.count()) + " s");
        return;
    }
    reply(result.get());
}

}
