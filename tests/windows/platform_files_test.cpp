// The Windows platform files against the system itself (under Wine in CI).

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "config/config_file_replace.h"
#include "config/data_directory.h"
#include "config/log_file.h"
#include "devices/d2xx_library.h"
#include "devices/serial_exception.h"
#include "devices/serial_port.h"
#include "devices/system_error.h"
#include "devices/tcp_socket.h"
#include "journal/journal_file.h"
#include "support/test_env.h"

using namespace std::chrono_literals;

namespace {

class SocketLayer : public ::testing::Test {
protected:
    // StartSocketLayer must return 0 before any socket call; StopSocketLayer after each test pairs
    // with it.
    void SetUp() override { ASSERT_EQ(StartSocketLayer(), 0); }
    void TearDown() override { StopSocketLayer(); }
};

// A loopback listener on a port the system picked.
struct Listener {
    // The default initializer runs before the constructor body, so the body sees an open socket or
    // kNoSocket.
    SocketHandle socket = OpenListeningSocket();
    std::uint16_t port = 0;

    Listener() {
        IpAddress loopback;
        ParseIpAddress("127.0.0.1", loopback);
        // Port 0 lets the system pick; on any failure port stays 0, which each test asserts
        // against.
        if (socket == kNoSocket || !BindToAddress(socket, loopback, 0) || !ListenOnSocket(socket, 4)) return;
        sockaddr_in bound{};
        int size = sizeof bound;
        // getsockname is the only way to learn which port the system picked.
        getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&bound), &size);
        port = ntohs(bound.sin_port);
    }
    ~Listener() { CloseSocket(socket); }
};

std::vector<std::filesystem::path> FilesIn(const std::string& directory) {
    std::vector<std::filesystem::path> names;
    // Only file names are kept, so a test can search them without the directory prefix.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    return names;
}

}  // namespace

TEST(SystemErrors, TextsComeFromTheSystemWithoutLineEnds) {
    const std::string text = SystemErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    // An undefined code yields an empty text rather than a placeholder.
    EXPECT_EQ(SystemErrorText(0x3FFFFFFF), "") << "a code without a text gives none";

    char shown[256];
    // CSerialException formats the same system text into the caller's buffer.
    EXPECT_TRUE(CSerialException(ERROR_FILE_NOT_FOUND).GetErrorText(shown, sizeof shown));
    EXPECT_EQ(std::string(shown), text);

    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(LastSystemError(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
}

TEST(SerialPortWin32, AMissingPortFailsWithTheSystemsCode) {
    CSerialPort port;
    try {
        // Open reports failure by throwing CSerialException with the system's code, and the port
        // stays closed.
        port.Open(250, 9600, kNoParity, 8, kOneStopBit);
        FAIL() << "COM250 opened";
    } catch (const CSerialException& e) {
        EXPECT_TRUE(e.Error() == ERROR_FILE_NOT_FOUND || e.Error() == ERROR_PATH_NOT_FOUND) << e.Error();
    }
    EXPECT_FALSE(port.IsOpen());
}

TEST(D2xxLibraryWin32, AMissingLibraryIsNull) {
    // _putenv with "NAME=" removes the variable again; kernel32's handle then stands for a loaded
    // library, where a real export is found and an unknown name gives null.
    _putenv("TERMBRIDGE_D2XX_LIBRARY=no_such_d2xx_library.dll");
    EXPECT_EQ(OpenD2xxLibrary(), nullptr);
    _putenv("TERMBRIDGE_D2XX_LIBRARY=");
    void* kernel = reinterpret_cast<void*>(GetModuleHandleA("kernel32.dll"));
    EXPECT_NE(FindD2xxSymbol(kernel, "GetLastError"), nullptr);
    EXPECT_EQ(FindD2xxSymbol(kernel, "FT_NoSuchCall"), nullptr);
}

TEST(DataDirectoryWin32, UserdirFromTheRegistryIsCreatedWhenMissing) {
    const TempDataDir dir;
    // TempDataDir has written its own path as USERDIR, so the data directory reads back as that
    // path with no problem reported.
    EXPECT_EQ(GetDataDirectory(), dir.path());
    EXPECT_EQ(DataDirectoryProblem(), "");

    // A USERDIR that does not exist yet, two levels deep.
    const std::string deeper = dir.path() + "\\a\\b";
    HKEY key = nullptr;
    // HKEY_LOCAL_MACHINE is overridden for this process by TempDataDir, so these writes reach only
    // this test's private key.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanta", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegSetValueExA(key, "USERDIR", 0, REG_SZ, reinterpret_cast<const BYTE*>(deeper.c_str()),
                   static_cast<DWORD>(deeper.size() + 1));
    RegSetValueExA(key, "SMS_GATEWAY", 0, REG_SZ, reinterpret_cast<const BYTE*>("127.0.0.1:8"), 12);
    EXPECT_EQ(GetDataDirectory(), deeper);
    // Both missing levels a and b are created by GetDataDirectory itself.
    EXPECT_TRUE(std::filesystem::is_directory(deeper));
    EXPECT_EQ(ReadMachineSetting("SMS_GATEWAY"), "127.0.0.1:8");
    EXPECT_EQ(ReadMachineSetting("NO_SUCH_SETTING"), "");

    // No value: the current directory.
    RegDeleteValueA(key, "USERDIR");
    RegCloseKey(key);
    // Compared as paths so differences in how the directory is spelled do not fail the test.
    EXPECT_EQ(std::filesystem::path(GetDataDirectory()), std::filesystem::current_path());
}

TEST(FilesWin32, ReplaceLeavesTheNewContentsAndNoTemporary) {
    const TempDataDir dir;
    const std::string path = dir.File("termbridge_service.cfg");
    WriteWholeFile(path, "OLD=\"1\"\r\n");
    ASSERT_TRUE(ReplaceFileContents(path, "NEW=\"2\"\r\n"));
    EXPECT_EQ(ReadWholeFile(path), "NEW=\"2\"\r\n");
    // A leftover temporary file would carry ".tmp." in its name, so none may remain beside the
    // replaced file.
    for (const auto& name : FilesIn(dir.path())) EXPECT_EQ(name.string().find(".tmp."), std::string::npos) << name;
    // A target whose directory does not exist makes the replace fail rather than create the
    // directories.
    EXPECT_FALSE(ReplaceFileContents(dir.File("no\\such\\dir\\file"), "x"));
}

TEST(FilesWin32, JournalAppendsTruncatesAndMovesAsideWithoutReplacing) {
    const TempDataDir dir;
    const std::string path = dir.File("journal");
    std::string contents;
    std::string error;
    {
        // The journal's scope ends before the file is read back, so everything written is closed
        // first.
        JournalFile journal;
        ASSERT_TRUE(journal.Open(path, contents, error)) << error;
        EXPECT_EQ(contents, "");
        // The explicit length 6 keeps the embedded NUL; Truncate(6) then cuts "two" away, and
        // "three" follows to make 11 bytes.
        ASSERT_TRUE(journal.Append(std::string("one\0\r\n", 6), error)) << error;
        ASSERT_TRUE(journal.Append("two", error)) << error;
        ASSERT_TRUE(journal.Truncate(6, error)) << error;
        ASSERT_TRUE(journal.Append("three", error)) << error;
    }
    ASSERT_TRUE(ReadJournalFile(path, contents, error)) << error;
    EXPECT_EQ(contents, std::string("one\0\r\nthree", 11)) << "bytes kept as they are, no text mode";

    std::string first;
    ASSERT_TRUE(MoveJournalAside(path, first, error)) << error;
    WriteWholeFile(path, "second");
    std::string second;
    ASSERT_TRUE(MoveJournalAside(path, second, error)) << error;
    // MoveJournalAside reports where it put the file; the second move must pick a new name rather
    // than replace the first.
    EXPECT_NE(first, second);
    EXPECT_EQ(ReadWholeFile(first), std::string("one\0\r\nthree", 11));
    EXPECT_EQ(ReadWholeFile(second), "second");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FilesWin32, LogRotatesAtItsCapKeepingLinesWhole) {
    const TempDataDir dir;
    const std::string path = dir.File("log.txt");
    LogFile log;
    ASSERT_TRUE(log.Open(path));
    // Four threads write 25 lines of 18 bytes, 1800 bytes in all, against a 64-byte cap, so the
    // log rotates many times while writes overlap.
    log.SetSizeCap(64);
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                log.Write("0123456789abcdef\r\n", 18);
                ++written;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    log.Close();
    const std::string text = ReadWholeFile(path + ".1") + ReadWholeFile(path);
    EXPECT_TRUE(std::filesystem::exists(path + ".1")) << "rotated at the cap";
    // Only the newest two files survive; every line in them is whole.
    EXPECT_EQ(text.size() % 18, 0u);
    // Counting whole lines times 18 equal to the size proves no line was torn or interleaved
    // across a rotation.
    EXPECT_EQ(CountOf(text, "0123456789abcdef\r\n") * 18, static_cast<int>(text.size()));
}

// The service's event-log entry names the reason from errno.
TEST(FilesWin32, LogThatCannotBeOpenedSaysWhyInErrno) {
    const TempDataDir dir;
    LogFile log;
    // errno is cleared first so a stale ENOENT from earlier calls cannot pass the check.
    errno = 0;
    // The parent directory "missing" does not exist, so the open must fail.
    EXPECT_FALSE(log.Open(dir.File("missing\\log.txt")));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(SocketLayer, LoopbackExchangeDeadlinesAndTheExclusivePort) {
    Listener listener;
    ASSERT_NE(listener.port, 0);
    const SocketHandle client = ConnectTcp("127.0.0.1", listener.port, Deadline::In(5s));
    ASSERT_NE(client, kNoSocket);
    IpAddress peer;
    // AcceptOnAny waits on a list of listening sockets and fills in the peer's address.
    const SocketHandle server = AcceptOnAny({listener.socket}, peer);
    ASSERT_NE(server, kNoSocket);
    EXPECT_EQ(IpAddressText(peer), "127.0.0.1");

    EXPECT_EQ(SendAll(client, "hello", 5, Deadline::In(5s)), IoResult::Done);
    char got[5];
    EXPECT_EQ(ReceiveExactly(server, got, 5, Deadline::In(5s)), IoResult::Done);
    EXPECT_EQ(std::string(got, 5), "hello");

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiveExactly(server, got, 1, Deadline::In(200ms)), IoResult::Timeout);
    // 190 ms rather than 200 ms allows for timer granularity in the deadline.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 190ms);

    // Blocking calls after the deadline-bound ones: the socket is blocking again.
    ASSERT_TRUE(SetReceiveWait(server, 5s));
    // With a 5 s receive wait set, a blocking receive cannot hang the test if the byte is lost.
    EXPECT_EQ(SendOnce(client, "x", 1), 1);
    EXPECT_EQ(ReceiveOnce(server, got, 1), 1);

    // A second listener cannot take the port while the first one listens.
    const SocketHandle intruder = OpenListeningSocket();
    IpAddress any;
    ParseIpAddress("0.0.0.0", any);
    // The intruder binds to every address on the listener's port, which must be refused while the
    // listener holds it.
    EXPECT_FALSE(BindToAddress(intruder, any, listener.port));
    CloseSocket(intruder);

    CloseSocket(client);
    // A closed peer gives Closed, distinct from Timeout, before the 5 s deadline.
    EXPECT_EQ(ReceiveExactly(server, got, 1, Deadline::In(5s)), IoResult::Closed);
    CloseSocket(server);
    // Connecting to a port nothing listens on must fail with kNoSocket.
    EXPECT_EQ(ConnectTcp("127.0.0.1", listener.port == 65535 ? 1 : 0, Deadline::In(2s)), kNoSocket);
}

TEST_F(SocketLayer, WakeEndsAWaitingAccept) {
    Listener listener;
    ASSERT_NE(listener.port, 0);
    std::atomic<bool> returned{false};
    // Starting at 0, not kNoSocket, means only AcceptOnAny's own result can make the final check
    // pass.
    SocketHandle accepted = 0;
    std::thread acceptor([&] {
        IpAddress peer;
        accepted = AcceptOnAny({listener.socket}, peer);
        returned = true;
    });
    // WakeSocket on the listener makes the blocked AcceptOnAny return without a connection;
    // WaitFor bounds the wait to 5 s before joining.
    WakeSocket(listener.socket);
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }, 5s));
    acceptor.join();
    EXPECT_EQ(accepted, kNoSocket);
}
