#pragma once
// The host runner: starts the main run loop with the host's base delegate
// and runs one script as the app's JavaScript.

namespace host::runner {

// Main thread. Returns only for bad arguments; the script ends the process
// with __exit(code), a script failure with 1, --timeout with 124.
int runnerMain(int argc, char** argv);

}
