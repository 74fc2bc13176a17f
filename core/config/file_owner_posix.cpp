#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "file_owner.h"

namespace {

std::string UserName(uid_t uid) {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
    return "#" + std::to_string(uid);
}

std::string OwnerProblem(const struct stat& info) {
    if (info.st_uid != geteuid()) {
        return "owned by user " + UserName(info.st_uid) + ", not by " + UserName(geteuid()) + " that runs the host";
    }
    if ((info.st_mode & S_IWOTH) != 0) return "writable by others";
    return {};
}

}  // namespace

std::string DataDirectoryOwnerProblem(const std::string& directory) {
    struct stat info;
    if (stat(directory.c_str(), &info) != 0) return {};  // told by DataDirectoryProblem
    if (geteuid() == 0 && info.st_uid != 0) {
        // Files root made there would lock that user's service out of its own data.
        const std::string user = UserName(info.st_uid);
        return "the data directory " + directory + " belongs to user " + user + ": run as " + user + ", not as root";
    }
    const std::string problem = OwnerProblem(info);
    return problem.empty() ? problem : "the data directory " + directory + " is " + problem;
}

std::string DataFileOwnerProblem(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return {};
    if (S_ISLNK(info.st_mode)) return path + " is a symbolic link";
    const std::string problem = OwnerProblem(info);
    return problem.empty() ? problem : path + " is " + problem;
}

std::string ConfigFileExposure(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return {};
    if ((info.st_mode & S_IWOTH) != 0) return path + " may be changed by every user";
    if ((info.st_mode & (S_IROTH | S_IRGRP | S_IWGRP)) != 0) {
        return path + " may be read by other users and holds the SMS password";
    }
    return {};
}
