// tessivane-control: sends one device control to a running app and prints
// its reply. Exit status: 0 when the app answered "ok", 1 when it refused
// the command, 2 when no app could be reached.

#include "ui/DeviceControls.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::string socketPath = ui::defaultDeviceControlSocketPath();
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // Options count only before the first command word, so a later --socket or -h is sent to
        // the app as an argument.
        if (words.empty() && argument == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (words.empty() && (argument == "--help" || argument == "-h")) {
            std::cout << "usage: tessivane-control [--socket PATH] COMMAND [ARGUMENTS]\n"
                         "Sends a device control to a running app (default socket: "
                      << socketPath << ").\ncommands:\n"
                         "  open-url URL\n"
                         "  continue-activity URL\n"
                         "  register-remote-notifications token HEX\n"
                         "  register-remote-notifications error MESSAGE\n"
                         "  remote-notification [KEY=VALUE ...]\n"
                         "  screenshot /ABSOLUTE/PATH.png\n"
                         "  capture start|stop\n";
            return 0;
        } else {
            words.push_back(argument);
        }
    }
    if (words.empty()) {
        std::cerr << "tessivane-control: no command (see --help)\n";
        return 2;
    }
    std::string line;
    // The words become one space-separated line ended by a newline; a line break inside a word
    // would split the command, so it is refused.
    for (auto& word : words) {
        if (word.find('\n') != std::string::npos) {
            std::cerr << "tessivane-control: arguments cannot hold line breaks\n";
            return 1;
        }
        line += (line.empty() ? "" : " ") + word;
    }
    line += "\n";

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the path and its terminating null, so a path as long as the field is
    // refused.
    if (socketPath.size() >= sizeof address.sun_path) {
        std::cerr << "tessivane-control: socket path too long\n";
        return 2;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::cerr << "tessivane-control: no app listens at " << socketPath << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    for (size_t sent = 0; sent < line.size();) {
        // send may write only part of the line, so the loop resumes at the unsent bytes;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a signal.
        ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            std::cerr << "tessivane-control: cannot send: " << std::strerror(errno) << "\n";
            return 2;
        }
        sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    // With the write side shut down the app sees the end of the command; the reply is everything
    // it sends until it closes.
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, size_t(n));
    ::close(fd);
    // Trailing newlines are trimmed, so a reply of only newlines counts as none.
    while (!reply.empty() && reply.back() == '\n')
        reply.pop_back();
    if (reply.empty()) {
        std::cerr << "tessivane-control: the app closed without a reply\n";
        return 2;
    }
    // rfind at position 0 tests for a prefix: a reply such as "ok done" goes to stdout with status
    // 0.
    bool ok = reply.rfind("ok", 0) == 0;
    (ok ? std::cout : std::cerr) << reply << "\n";
    return ok ? 0 : 1;
}
