/*
 * Resolves the data directory from the USERDIR machine setting, falls back to the current
 * directory when it is empty, and joins file names onto the result.
 */
#include "data_directory.h"

#include <filesystem>

#include "config/data_directory_platform.h"
#include "config/log.h"

std::string GetDataDirectory() {
    std::string value = DataDirectorySetting();
    // An over-long setting is cut to kMaxDataDirectory characters before it is logged, created or
    // used.
    if (value.size() > kMaxDataDirectory) value.resize(kMaxDataDirectory);
    LogDetail("Read value from registry = [%s]", value.c_str());
    if (value.empty()) return CurrentDirectory();
    CreateMissingDirectory(value);
    return value;
}

std::string DataFilePath(const char* fileName) {
    std::string path = GetDataDirectory();
    path += static_cast<char>(std::filesystem::path::preferred_separator);
    path += fileName;
    return path;
}
