// The app's process entry: the platform's application main loop, with the
// default application class and the delegate class "AppDelegate".

#include "AppDelegate.h"

#include "ui/Application.h"

int main(int argc, char** argv)
{
    return ui::applicationMain(argc, argv, nullptr, AppDelegate::className);
}
