/*
 * Sets the service program kind, builds the host, and runs the command line.
 */
#include "command_line.h"
#include "common/program.h"
#include "host/host.h"

int main(int argc, char** argv) {
    SetProgramKind(ProgramKind::Service);
    Host host;
    return RunCommandLine(host, argc, argv);
}
