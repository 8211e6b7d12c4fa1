// The app's process entry: the platform's application main loop, with the
// default application class and the delegate class "AppDelegate".

#include "AppDelegate.h"

#include "av/Audio.h"
#include "dispatch/ThreadReaper.h"
#include "ui/Application.h"

int main(int argc, char** argv)
{
    int code = ui::applicationMain(argc, argv, nullptr, AppDelegate::className);
    // The host is gone; engines its processors left playing stop here.
    av::AudioEngine::stopAll();
    dispatch::joinThreadsLetGo();
    return code;
}
