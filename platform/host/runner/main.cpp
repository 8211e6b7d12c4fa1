/*
 * Entry point that hands its arguments to the host runner and returns its exit code.
 */
#include "Runner.h"

int main(int argc, char** argv)
{
    return host::runner::runnerMain(argc, argv);
}
