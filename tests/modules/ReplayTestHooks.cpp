/*
 * Builds the replay test module. Its functions give the temporary directory, stand in for the
 * device's screenshot and screen-capture controls on the main thread, turn the screen recorder's
 * last statistics into numbers for JavaScript, and run an external program. runTool spawns the
 * program directly, collects both of its output streams until they close, then reaps it and
 * reports its exit status.
 */
#include "ReplayTestHooks.h"

#include "dispatch/Queue.h"
#include "foundation/FileManager.h"
#include "foundation/NotificationCenter.h"
#include "replay/ScreenRecorder.h"
#include "ui/Application.h"
#include "ui/Screen.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

// The process environment, which is passed on to the spawned program.
extern char** environ;

using foundation::Object;
using foundation::Value;

namespace {

// Runs a program (looked up in PATH, no shell) and gives its exit status
// and what it wrote to standard output and standard error.
Object runTool(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        throw std::invalid_argument("runTool needs a program");
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the child, except for the two that dup2 copies onto
    // descriptors 1 and 2, which dup2 creates without that flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Standard input reads from /dev/null, so a tool that waits for input sees end of file at
    // once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number itself, with 0 meaning success.
    int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends so that its reads reach end of file once the child's copies
    // close.
    close(out[1]);
    close(err[1]);
    std::string texts[2];
    if (status == 0) {
        // Both pipes are polled together, so a child that fills stderr cannot block while only
        // stdout is being read.
        pollfd fds[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
        int open = 2;
        while (open > 0) {
            if (poll(fds, 2, -1) < 0)
                break;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR count as ready, so the read that follows sees end of file or
                // an error and retires that stream.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[4096];
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    texts[i].append(buffer, size_t(n));
                } else {
                    // A negative descriptor makes poll ignore that entry, and the loop ends when
                    // both streams are retired.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    close(out[0]);
    close(err[0]);
    // A spawn failure throws only after the read ends are closed, and there is no child to wait
    // for.
    if (status != 0)
        throw std::runtime_error("cannot run " + arguments[0]);
    int exit = 0;
    waitpid(pid, &exit, 0);
    // A child that did not exit normally, such as one ended by a signal, reports status -1.
    return Object { { "status", WIFEXITED(exit) ? WEXITSTATUS(exit) : -1 }, { "stdout", texts[0] }, { "stderr", texts[1] } };
}

}

framework::ModuleDefinition ReplayTestHooks::definition()
{
    return framework::ModuleDefinition()
        .name("ReplayTestHooks")
        .function("temporaryDirectory", [] { return foundation::temporaryDirectory(); })
        // What the device's screenshot control does.
        .asyncFunction("takeScreenshot", [] {
            dispatch::syncOnMain([] { foundation::NotificationCenter::defaultCenter().post(ui::ApplicationUserDidTakeScreenshotNotification); });
        })
        // What the device control for screen capture does.
        .asyncFunction("setCaptured", [](bool captured) {
            dispatch::syncOnMain([captured] { ui::Screen::main().setCaptured(captured); });
        })
        .function("lastRecordingStatistics", [] {
            auto s = replay::ScreenRecorder::shared().lastStatistics();
            // Counts become doubles. Each mean divides total seconds by picturesCaptured and
            // scales to milliseconds, and is 0 when nothing was captured.
            return Object {
                { "framesWritten", double(s.framesWritten) },
                { "picturesCaptured", double(s.picturesCaptured) },
                { "picturesDropped", double(s.picturesDropped) },
                { "framesRepeated", double(s.framesRepeated) },
                { "framesHeld", double(s.framesHeld) },
                { "snapshotMsMean", s.picturesCaptured ? s.snapshotSecondsTotal * 1000 / double(s.picturesCaptured) : 0.0 },
                { "snapshotMsMax", s.snapshotSecondsMax * 1000 },
                { "encodeMsMean", s.picturesCaptured ? s.encodeSecondsTotal * 1000 / double(s.picturesCaptured) : 0.0 },
                { "soundFramesWritten", double(s.soundFramesWritten) },
            };
        })
        .asyncFunction("runTool", [](std::vector<std::string> arguments) { return runTool(arguments); });
}
