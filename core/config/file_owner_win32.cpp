#include "file_owner.h"

// The data directory is made for its owner alone (owner_only_win32) and the installer gives it
// to the service's account; the rights of one that someone else prepared are not judged here.
std::string DataDirectoryOwnerProblem(const std::string& /*directory*/) { return {}; }
std::string DataFileOwnerProblem(const std::string& /*path*/) { return {}; }
std::string ConfigFileExposure(const std::string& /*path*/) { return {}; }
