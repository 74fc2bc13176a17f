#pragma once
// The program's command line: install, remove, or run as the service.

class Host;

// Examines the first argument only; always 0, the process's exit code.
int RunCommandLine(Host& host, int argc, char** argv);
