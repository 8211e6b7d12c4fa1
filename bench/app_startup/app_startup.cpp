// From process start to the first frame on screen: runs the app from its
// process entry again and again and splits the time into its stages.
//   loading     exec to main (dynamic loading, load-time registrations)
//   window      (with a display) opening the desktop window
//   engine      to the JavaScript engine ready to run the bundle
//   script      the bundle evaluated and its application started
//   first draw  until the first shader frame is presented (headless), or
//               drawn into the desktop window (under Xvfb)
//
//   build/bin/app_startup_bench [RUNS]

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int64_t now()
{
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// One start: the marks the app printed, relative to just before exec.
std::map<std::string, double> startOnce(const std::vector<std::string>& environment, const char* lastStage)
{
    int err[2];
    if (::pipe(err) != 0)
        return {};
    std::string socket = "/tmp/app-startup-bench-" + std::to_string(::getpid()) + "/control.sock";
    int64_t t0 = now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(err[1], 2);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        for (auto& e : environment)
            ::putenv(const_cast<char*>(e.c_str()));
        ::execl(TESSIVANE_APP_EXECUTABLE, TESSIVANE_APP_EXECUTABLE, "--audio", "silent", "--timeout", "60", "--control-socket", socket.c_str(), nullptr);
        _exit(127);
    }
    ::close(err[1]);
    std::map<std::string, double> marks;
    std::string buffer;
    int64_t deadline = t0 + int64_t(60) * 1000000000;
    while (!marks.count(lastStage) && now() < deadline) {
        pollfd fd { err[0], POLLIN, 0 };
        if (::poll(&fd, 1, 1000) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = ::read(err[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        buffer.append(chunk, size_t(n));
        for (size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
            char stage[64];
            long long at = 0;
            if (std::sscanf(buffer.c_str(), "startup: %63s %lld", stage, &at) == 2)
                marks[stage] = double(at - t0) / 1e6;
        }
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(err[0]);
    return marks;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* title, const std::vector<std::string>& environment, const char* lastStage, int runs, bool window)
{
    std::vector<const char*> stages { "main", "engine", "script", lastStage };
    std::vector<const char*> names { "loading", "engine", "script", "first draw" };
    if (window) {
        stages.insert(stages.begin() + 1, "window");
        names.insert(names.begin() + 1, "desktop window (SDL)");
    }
    size_t count = stages.size();
    std::vector<std::vector<double>> durations(count);
    std::vector<double> totals;
    int good = 0;
    startOnce(environment, lastStage); // warms the shader cache and the file cache
    for (int run = 0; run < runs; ++run) {
        auto marks = startOnce(environment, lastStage);
        bool complete = true;
        for (auto* stage : stages)
            complete = complete && marks.count(stage);
        if (!complete) {
            std::string seen;
            for (auto& [stage, at] : marks)
                seen += " " + stage;
            std::fprintf(stderr, "%s: run %d did not reach every stage (saw:%s)\n", title, run, seen.c_str());
            continue;
        }
        ++good;
        double previous = 0;
        for (size_t i = 0; i < count; ++i) {
            double at = marks[stages[i]];
            durations[i].push_back(at - previous);
            previous = at;
        }
        totals.push_back(previous);
    }
    double total = median(totals);
    std::printf("\n%s (%d runs, medians)\n\n| stage | ms | share |\n|---|---|---|\n", title, good);
    for (size_t i = 0; i < count; ++i) {
        double m = median(durations[i]);
        std::printf("| %s | %.1f | %.0f %% |\n", names[i], m, total > 0 ? 100 * m / total : 0);
    }
    std::printf("| **process start to first frame** | **%.1f** | |\n", total);
    std::fflush(stdout);
}

}

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::string folder = "/tmp/app-startup-bench-" + std::to_string(::getpid());
    ::mkdir(folder.c_str(), 0700);
    report("Headless: to the first shader frame presented", { "TESSIVANE_STARTUP_TRACE=1", "DISPLAY=" }, "frame", runs, false);

    // In a window on a virtual display, when there is one to start.
    if (std::system("command -v Xvfb >/dev/null 2>&1") == 0) {
        int fds[2];
        if (::pipe(fds) == 0) {
            pid_t xvfb = ::fork();
            if (xvfb == 0) {
                ::dup2(fds[1], 3);
                int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 2);
                ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1200x1800x24", "-nolisten", "tcp", nullptr);
                _exit(127);
            }
            ::close(fds[1]);
            std::string number;
            char c;
            while (::read(fds[0], &c, 1) == 1 && c != '\n')
                number += c;
            ::close(fds[0]);
            if (!number.empty())
                report("In a window (Xvfb): to the first frame drawn into it", { "TESSIVANE_STARTUP_TRACE=1", "DISPLAY=:" + number }, "shown", runs, true);
            ::kill(xvfb, SIGTERM);
            ::waitpid(xvfb, nullptr, 0);
        }
    }
    std::string remove = "rm -rf " + folder;
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
