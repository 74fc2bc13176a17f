/*
 * POSIX checks that the data directory and the host's files belong to the effective user and are
 * not writable by others. It also checks that the configuration file is not readable or writable
 * by group or others who can enter its directory. Each check returns a readable reason, or empty
 * when it finds nothing.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "file_owner.h"

namespace {

// An unknown uid, or one whose entry does not fit the 4096-byte buffer, is shown as "#" plus the
// number, e.g. "#1001".
std::string UserName(uid_t uid) {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
    return "#" + std::to_string(uid);
}

// The owner is checked first, so a file owned by another user that is also world-writable reports
// only the owner.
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
    // This check runs before OwnerProblem, which for root would only say that root is not the
    // owner.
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
    // lstat sees a symbolic link itself rather than following it; a missing path yields empty.
    if (lstat(path.c_str(), &info) != 0) return {};
    if (S_ISLNK(info.st_mode)) return path + " is a symbolic link";
    const std::string problem = OwnerProblem(info);
    return problem.empty() ? problem : path + " is " + problem;
}

std::string ConfigFileExposure(const std::string& path) {
    struct stat info;
    struct stat directory;
    const std::size_t slash = path.rfind('/');
    // For example, "/etc/x.conf" gives "/etc", "/x" gives "/", and "x" gives ".".
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(path.c_str(), &info) != 0 || stat(parent.c_str(), &directory) != 0) return {};
    // Others reach the file only through a directory they may enter.
    mode_t reach = 0;
    if ((directory.st_mode & S_IXOTH) != 0) reach |= S_IROTH | S_IWOTH;
    if ((directory.st_mode & S_IXGRP) != 0) reach |= S_IRGRP | S_IWGRP;
    // For example, a directory with mode 0750 and a file with mode 0604 give reach = group
    // read/write and open = 0, so nothing is reported.
    const mode_t open = info.st_mode & reach;
    // Write exposure is reported ahead of read exposure when both apply.
    if ((open & (S_IWOTH | S_IWGRP)) != 0) return path + " may be changed by other users";
    if (open != 0) return path + " may be read by other users, and it holds the SMS password";
    return {};
}
