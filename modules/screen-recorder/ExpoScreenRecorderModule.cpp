/*
 * Exposes two calls on the shared screen recorder. "startRecording" turns the camera off, sets the
 * microphone from its argument, and settles its promise from the recorder's start callback.
 * "stopRecording" checks a file name, stops the recording into that name plus ".mov" in the
 * temporary directory, and returns the file's URL. The stop runs as a coroutine that waits on a
 * continuation until the recorder's stop callback reports success or an error. The module itself
 * keeps no state.
 */
#include "ExpoScreenRecorderModule.h"

#include "foundation/FileManager.h"
#include "foundation/UUID.h"
#include "replay/ScreenRecorder.h"

#include <optional>
#include <string>

using framework::Continuation;
using framework::ModuleDefinition;
using framework::Promise;
using framework::Task;

namespace {

// The name becomes one file in the temporary directory: nothing that could
// lead out of it, or cut the path short, is taken.
void checkFileName(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        throw framework::ArgumentError("The file name \"" + name + "\" must not contain a path separator (/).");
    if (name == "." || name == "..")
        throw framework::ArgumentError("The file name \"" + name + "\" is not allowed: it names a directory.");
    if (name.find('\0') != std::string::npos)
        throw framework::ArgumentError("The file name must not contain a NUL character.");
}

Task<std::string> stopRecording(std::optional<std::string> fileName)
{
    std::string name = fileName ? *fileName : foundation::makeUUIDString();
    // Checked before the recorder is touched, so a bad name such as "../clip" throws and any
    // recording keeps running.
    checkFileName(name);
    // The name "clip" gives "clip.mov" in the temporary directory.
    foundation::URL outputURL = foundation::temporaryDirectoryURL().appendingPathComponent(name + ".mov");
    auto stop = [outputURL](Continuation<void> continuation) {
        replay::ScreenRecorder::shared().stopRecording(outputURL, [continuation](std::optional<foundation::Error> error) {
            if (error)
                continuation.fail(*error);
            else
                continuation.resume();
        });
    };
    // The recorder's callback resumes the coroutine on success. On failure it fails the
    // continuation with the recorder's error, so the URL below is only returned after a clean
    // stop.
    co_await framework::withContinuation<void>(stop);
    co_return outputURL.absoluteString();
}

}

ModuleDefinition ExpoScreenRecorderModule::definition()
{
    return ModuleDefinition()
        .name("ExpoScreenRecorder")
        .asyncFunction("startRecording", [](bool enableMicrophone, Promise promise) {
            auto& recorder = replay::ScreenRecorder::shared();
            // The camera is always off. Only the microphone follows the caller's choice.
            recorder.setCameraEnabled(false);
            recorder.setMicrophoneEnabled(enableMicrophone);
            recorder.startRecording([promise](std::optional<foundation::Error> error) {
                if (error)
                    promise.reject(*error);
                else
                    promise.resolve();
            });
        })
        .suspendingFunction("stopRecording", [](std::optional<std::string> fileName) { return stopRecording(std::move(fileName)); });
}
