#include "support/test_platform.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/test_env.h"

std::string MakePrivateTempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "termbridge-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void NameDataDirectory(const std::string& directory) {
    const std::string settings = directory + "/registry";
    WriteWholeFile(settings, "USERDIR=" + directory + "\n");
    setenv("TERMBRIDGE_REGISTRY", settings.c_str(), 1);
}
