// "--audio device|silent|offline": where the output of every audio engine
// goes. The runner owns it for both of its executables, the app and
// tessivane-host; linked whole, so that this load-time registration stays.

#include "av/Audio.h"

#include "ui/LaunchOptions.h"

#include <stdexcept>
#include <string>

__attribute__((constructor)) static void registerAudioOutputOption()
{
    ui::registerLaunchOption({ "--audio", "device|silent|offline",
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
