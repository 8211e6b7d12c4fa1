// Runner start to the script's first line: from spawning a runner to reading
// the first console line the script prints. Two runners: tessivane-host with
// every module of the system, and the same runner without any module (the
// host alone), to tell the host's own start from loading the modules' libraries.
// Run: build/bin/host_startup_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static void startToFirstLine(benchmark::State& state, std::string binary)
{
    auto script = std::filesystem::temp_directory_path() / ("host-startup-" + std::to_string(::getpid()) + ".js");
    std::ofstream(script) << "console.log('first line');\n__exit(0);\n";
    std::string path = script.string();
    char* argv[] = { binary.data(), path.data(), nullptr };

    for (auto _ : state) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        auto start = std::chrono::steady_clock::now();
        pid_t child = 0;
        int spawned = posix_spawn(&child, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            ::close(pipeFds[0]);
            state.SkipWithError("spawn failed");
            break;
        }
        char c = 0;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') { }
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    std::filesystem::remove(script);
}
BENCHMARK_CAPTURE(startToFirstLine, WithEveryModule, std::string(TESSIVANE_HOST_BINARY))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(startToFirstLine, HostAlone, std::string(BARE_RUNNER_BINARY))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
