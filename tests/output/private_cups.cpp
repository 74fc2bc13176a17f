/*
 * Runs a throwaway cupsd for one test and drives it through the CUPS command-line tools. The
 * constructor makes a private temporary directory. Start writes both config files into it, hands
 * the subdirectories to the lp user, forks cupsd and points this process's CUPS clients at its
 * Unix socket. The destructor terminates and reaps the child, then deletes the directory.
 * Unavailable is meant to be checked before Start. Run, Output and AddDefaultSocketQueue reach
 * this server only once Start has set CUPS_SERVER.
 */
#include "private_cups.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/test_env.h"

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kSocketBackend = "/usr/lib/cups/backend/socket";

}  // namespace

PrivateCupsServer::PrivateCupsServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "termbridge-cups-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place. On failure dir_ stays empty, so Start returns false
    // and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

PrivateCupsServer::~PrivateCupsServer() {
    // pid_ stays -1 until Start forks, so a server never started is not signalled; waitpid reaps
    // the child so no zombie remains.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string PrivateCupsServer::Unavailable() {
    // The first failed check is reported; an empty string means all four passed.
    if (access(kCupsd, X_OK) != 0) return "cupsd is not installed";
    if (access(kSocketBackend, X_OK) != 0) return "the CUPS socket backend is not installed";
    // Start chowns the subdirectories to lp, which needs root.
    if (geteuid() != 0) return "cupsd needs root to drop to the lp user";
    if (getpwnam("lp") == nullptr) return "there is no lp user";
    return "";
}

bool PrivateCupsServer::Start() {
    if (dir_.empty()) return false;
    const passwd* lp = getpwnam("lp");
    if (lp == nullptr) return false;
    // mkdtemp creates the directory as 0700, and cupsd running as lp must be able to enter it.
    chmod(dir_.c_str(), 0755);
    for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log"}) {
        const std::string path = dir_ + "/" + sub;
        mkdir(path.c_str(), 0775);
        // A failed mkdir is caught here too, since chown of a missing path fails.
        if (chown(path.c_str(), lp->pw_uid, lp->pw_gid) != 0) return false;
    }
    // The scheduler listens only on a Unix socket inside the directory, so it cannot clash with a
    // system CUPS or another test's server.
    WriteWholeFile(dir_ + "/cupsd.conf",
                   "Listen " + dir_ + "/cups.sock\n"
                   "WebInterface No\n"
                   "DefaultAuthType None\n"
                   "LogLevel warn\n"
                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                   "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n");
    WriteWholeFile(dir_ + "/cups-files.conf",
                   "ServerRoot " + dir_ + "\n"
                   "RequestRoot " + dir_ + "/spool\n"
                   "TempDir " + dir_ + "/spool/tmp\n"
                   "CacheDir " + dir_ + "/cache\n"
                   "StateDir " + dir_ + "/state\n"
                   "AccessLog " + dir_ + "/log/access_log\n"
                   "ErrorLog " + dir_ + "/log/error_log\n"
                   "PageLog " + dir_ + "/log/page_log\n"
                   "ServerBin /usr/lib/cups\n"
                   "DataDir /usr/share/cups\n"
                   "User lp\nGroup lp\n");

    const std::string conf = dir_ + "/cupsd.conf";
    const std::string files = dir_ + "/cups-files.conf";
    pid_ = fork();
    if (pid_ == 0) {
        // -f keeps cupsd in the foreground, so pid_ is the scheduler itself and the destructor's
        // SIGTERM reaches it. _exit avoids running the parent's exit handlers in the child.
        execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid_ < 0) return false;

    // Every CUPS client of this process, and the command-line tools, use this server only.
    setenv("CUPS_SERVER", (dir_ + "/cups.sock").c_str(), 1);
    // PRINTER and LPDEST would override the server's default destination in the clients.
    unsetenv("PRINTER");
    unsetenv("LPDEST");
    // Polls lpstat -r for up to 30 seconds; Output forces the C locale so the English phrase can
    // match.
    return WaitFor([this] { return Output("lpstat -r").find("scheduler is running") != std::string::npos; },
                   std::chrono::seconds(30));
}

bool PrivateCupsServer::Run(const std::string& command) const {
    // The command goes to the shell unquoted, and its output is discarded; only exit status 0
    // counts as success.
    const std::string quiet = command + " >/dev/null 2>&1";
    return std::system(quiet.c_str()) == 0;
}

bool PrivateCupsServer::AddDefaultSocketQueue(const std::string& name, int port) const {
    return Run("lpadmin -p " + name + " -E -v socket://127.0.0.1:" + std::to_string(port) + " -m raw") &&
           Run("lpadmin -d " + name);
}

std::string PrivateCupsServer::Output(const std::string& command) const {
    std::string text;
    // The tools speak the caller's language ("Zeitplandienst läuft" under de_DE); we read English.
    if (FILE* pipe = popen(("LC_ALL=C " + command + " 2>/dev/null").c_str(), "r")) {
        char chunk[512];
        std::size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
        pclose(pipe);
    }
    return text;
}

// The path matches the PageLog line written into cups-files.conf.
std::string PrivateCupsServer::PageLog() const { return ReadWholeFile(dir_ + "/log/page_log"); }
