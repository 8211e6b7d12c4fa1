// The host runner's "--audio device|silent|offline": where the output of every
// engine goes. Linked whole into the runners, so that this initializer stays.

#include "av/Audio.h"

#include "host/runner/RunnerOptions.h"

#include <stdexcept>
#include <string>

__attribute__((constructor)) static void registerAudioOutputOption()
{
    host::runner::registerOption({ "--audio", "device|silent|offline",
        "where audio goes (default: device when one exists, else silent)", [](const std::string& value) {
            if (value == "device")
                av::setOutputMode(av::OutputMode::Device);
            else if (value == "silent")
                av::setOutputMode(av::OutputMode::Silent);
            else if (value == "offline")
                av::setOutputMode(av::OutputMode::Offline);
            else
                throw std::invalid_argument("expected device, silent or offline, got \"" + value + "\"");
        } });
}
