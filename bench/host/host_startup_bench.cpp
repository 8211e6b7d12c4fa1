// Start to the first console line: from spawning a process to reading the
// first line it prints. Three sides, in one run: tessivane-host with every
// module of the system, the same runner without any module (the host alone),
// and the bare JavaScript engine saying hello. Each round runs every side
// SPAWNS times, in an order that turns each round so no side always goes
// first on a loaded machine, and keeps each side's median; the table gives
// the median of the rounds and each side's ratio to the bare engine (per
// round, then the median).
//
//   build/bin/host_startup_bench [ROUNDS [SPAWNS]]      (default 7 rounds of 20)
// Other binaries (a build from before, say): HOST_STARTUP_BINARIES="label=path;..."

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Side {
    std::string label;
    std::string binary;
    bool takesScript;
    std::vector<double> roundMedians;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds from spawn to the end of the first line, or a negative number.
double startToFirstLine(const Side& side, const std::string& script)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string binary = side.binary;
    std::string scriptArgument = script;
    char* argvWithScript[] = { binary.data(), scriptArgument.data(), nullptr };
    char* argvAlone[] = { binary.data(), nullptr };
    auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int spawned = posix_spawn(&child, binary.c_str(), &actions, nullptr, side.takesScript ? argvWithScript : argvAlone, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    char c = 0;
    bool line = false;
    while (::read(pipeFds[0], &c, 1) == 1) {
        if (c == '\n') {
            line = true;
            break;
        }
    }
    auto end = std::chrono::steady_clock::now();
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return line ? std::chrono::duration<double, std::milli>(end - start).count() : -1;
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    int spawns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    std::vector<Side> sides = {
        { "bare engine hello", BARE_ENGINE_BINARY, false, {} },
        { "runner, every module", TESSIVANE_HOST_BINARY, true, {} },
        { "runner, no module", BARE_RUNNER_BINARY, true, {} },
    };
    if (const char* more = std::getenv("HOST_STARTUP_BINARIES")) {
        std::string list = more;
        size_t from = 0;
        while (from < list.size()) {
            size_t to = list.find(';', from);
            std::string item = list.substr(from, to == std::string::npos ? std::string::npos : to - from);
            size_t equals = item.find('=');
            if (equals != std::string::npos)
                sides.push_back({ item.substr(0, equals), item.substr(equals + 1), true, {} });
            if (to == std::string::npos)
                break;
            from = to + 1;
        }
    }

    auto script = std::filesystem::temp_directory_path() / ("host-startup-" + std::to_string(::getpid()) + ".js");
    std::ofstream(script) << "console.log('first line');\n__exit(0);\n";

    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(k + size_t(round)) % sides.size()];
            std::vector<double> times;
            for (int i = 0; i < spawns; ++i) {
                double ms = startToFirstLine(side, script.string());
                if (ms < 0) {
                    std::fprintf(stderr, "%s: no first line from %s\n", argv[0], side.binary.c_str());
                    std::filesystem::remove(script);
                    return 1;
                }
                times.push_back(ms);
            }
            side.roundMedians.push_back(median(times));
        }
    }
    std::filesystem::remove(script);

    std::printf("%d rounds of %d starts each, sides alternating\n", rounds, spawns);
    std::printf("%-28s %12s %12s %12s %10s\n", "side", "median ms", "fastest", "slowest", "x engine");
    for (auto& side : sides) {
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round)
            ratios.push_back(side.roundMedians[size_t(round)] / sides[0].roundMedians[size_t(round)]);
        auto [low, high] = std::minmax_element(side.roundMedians.begin(), side.roundMedians.end());
        std::printf("%-28s %12.1f %12.1f %12.1f %10.2f\n", side.label.c_str(), median(side.roundMedians), *low, *high, median(ratios));
    }
    return 0;
}
