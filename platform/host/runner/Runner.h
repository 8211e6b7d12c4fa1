#pragma once
// The host runner: starts the main run loop with the host's base delegate
// and runs one script as the app's JavaScript.

namespace host::runner {

// Main thread. Returns 2 for bad arguments; otherwise the code the script
// gives __exit(code), 1 for a script failure, 124 for --timeout, once what
// the script started has been stopped.
int runnerMain(int argc, char** argv);

}
