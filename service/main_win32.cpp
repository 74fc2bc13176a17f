#include <string>
#include <vector>

#include "command_line.h"
#include "common/program.h"
#include "host/host.h"
#include "wide_text_win32.h"

// The command line comes as UTF-16, so that any path or word reaches the program whole.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i) texts.push_back(Utf8Text(argv[i]));
    std::vector<char*> arguments;
    for (std::string& text : texts) arguments.push_back(text.data());
    arguments.push_back(nullptr);
    SetProgramKind(ProgramKind::Service);
    Host host;
    return RunCommandLine(host, argc, arguments.data());
}
