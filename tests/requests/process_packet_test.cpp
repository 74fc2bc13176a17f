// ProcessPacket over the request catalogue, both programs, and hostile payloads.

#include "requests/process_packet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "host/host_parts.h"
#include "support/packets.h"
#include "common/ui_hook.h"
#include "config/config_file.h"
#include "config/host_config.h"
#include "config/log.h"
#include "link/frame.h"
#include "link/serial_generation.h"
#include "link/serial_thread.h"
#include "link/stop_request.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "output/recording_print_device.h"
#include "requests/request_state.h"
#include "support/print_device_hook.h"
#include "requests/screen_layout.h"
#include "requests/transaction.h"
#include "support/test_env.h"
#include "support/request_inspector.h"
#include "support/test_platform.h"

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Lays the value out low byte first, so 1250 (0x04E2) becomes E2 04 00 00 and -1 becomes FF FF FF
// FF; the query test expects the amount in this same order.
Bytes Int32Bytes(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// Appends the parts in the order given; an empty part adds nothing.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// withNul false leaves the text running to the end of the packet, which the hostile cases use to
// check that no handler reads past it.
Bytes Text(const std::string& text, bool withNul = true) {
    Bytes out(text.begin(), text.end());
    if (withNul) out.push_back(0);
    return out;
}

// A G payload is a zero byte, the line byte, the flags as a little-endian int32 and the NUL-ended
// text, so it needs at least 6 bytes before the text; the three-byte case in the catalogue falls
// short of that.
Bytes ShowText(std::uint8_t line, std::int32_t flags, const std::string& text) {
    return Concat({{0, line}, Int32Bytes(flags), Text(text)});
}

// An S payload is four zero bytes, a signed count byte, then each code low byte first. The count
// is written apart from the codes so that cases can declare more codes than they send, or a
// negative count (-1 goes out as 0xFF).
Bytes AllowedInfo(std::int8_t count, std::initializer_list<std::uint16_t> codes) {
    Bytes out = Concat({Int32Bytes(0), {static_cast<std::uint8_t>(count)}});
    for (std::uint16_t code : codes) {
        out.push_back(static_cast<std::uint8_t>(code & 0xFF));
        out.push_back(static_cast<std::uint8_t>(code >> 8));
    }
    return out;
}

// result is ProcessPacket's return value; reply is the buffer cut to the length ProcessPacket
// reported.
struct Processed {
    int result;
    Bytes reply;  // the whole reply packet; empty when none
};

// Records every call ProcessPacket makes on the UI hook. It is installed only for the desktop
// program. onAmountQuestion runs inside RequestAmount, so a test can answer while ProcessPacket is
// still waiting for the amount.
class RecordingUi : public UiHook {
public:
    void EnableTransactionButton(bool enable) override { transactionButton.push_back(enable); }
    void SetDisplayText(int element, const std::string& text) override { display.emplace_back(element, text); }
    void RequestAmount() override {
        ++amountQuestions;
        if (onAmountQuestion) onAmountQuestion();
    }

    std::vector<bool> transactionButton;
    std::vector<std::pair<int, std::string>> display;
    int amountQuestions = 0;
    std::function<void()> onAmountQuestion;
};

class ProcessPacketTest : public ::testing::Test {
protected:
    // Called once per case inside the loops, so it rebuilds everything a case could have changed.
    // A fresh data directory comes before the configuration is written and the log is opened. The
    // request state and screen layout are cleared, and output goes to the recording printer.
    void Start(ProgramKind kind) {
        SetUiHook(nullptr);
        dir_.reset();
        dir_ = std::make_unique<TempDataDir>(kind);
        logSeen_ = 0;
        HostConfig config{};
        config.loggingLevel = 2;
        std::strcpy(config.gsmUserName, "user");
        std::strcpy(config.gsmPassword, "secret");
        SetHostConfig(config);
        ASSERT_EQ(WriteConfiguration(), 0);
        ASSERT_EQ(OpenLog(), 0);
        RequestInspector::Reset(Requests());
        Requests().ClearScreenLayout();
        SetPrintDeviceForTests(&printer_);
        // A cleared stop request lets a desktop amount question wait for its answer; the catalogue
        // sets it to 1 so that the question ends at once.
        SetStopRequest(Link(), 0);
        // Nobody answers there: an SMS attempt fails at once and never leaves the machine.
        SetEnvironment("TERMBRIDGE_SMS_GATEWAY", "127.0.0.1:1");
        // The service runs with no UI hook, so only desktop cases record button, display and
        // amount calls.
        if (kind == ProgramKind::Desktop) SetUiHook(&ui_);
    }

    // The UI and printer hooks point at members of this fixture, so they are removed before those
    // members are destroyed.
    void TearDown() override {
        SetUiHook(nullptr);
        SetPrintDeviceForTests(nullptr);
        UnsetEnvironment("TERMBRIDGE_SMS_GATEWAY");
    }

    Processed Process(const Bytes& packet) {
        // The buffer is filled with 0xEE and the length with 12345 so that a byte ProcessPacket
        // leaves unwritten, or a length it never sets, shows up in the checks.
        Bytes reply(kPacketBufferSize, 0xEE);
        std::size_t replyLength = 12345;
        const int result = ProcessPacket(packet.data(), packet.size(), reply.data(), reply.size(), replyLength);
        // Every byte behind the reply must be zero, so ProcessPacket has to clear the rest of the
        // buffer as well as write the reply.
        EXPECT_TRUE(std::all_of(reply.begin() + static_cast<long>(replyLength), reply.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << "the reply buffer is zeroed behind the reply";
        reply.resize(replyLength);
        return Processed{result, reply};
    }

    // Log text written since the last call.
    std::string NewLog() {
        const std::string log = dir_->LogText();
        // min keeps substr from throwing when the log is shorter than what was already seen.
        const std::string added = log.substr(std::min(logSeen_, log.size()));
        logSeen_ = log.size();
        return added;
    }

    std::unique_ptr<TempDataDir> dir_;
    RecordingUi ui_;
    RecordingPrintDevice printer_;
    std::size_t logSeen_ = 0;
};

// reply holds the type letter followed by the payload, and the whole packet is rebuilt from it
// with PacketOf. Each logged entry only has to appear somewhere in the log written since Start.
struct ReplyCase {
    const char* name;
    ProgramKind kind;
    Bytes packet;
    int result;
    Bytes reply;  // letter and payload; empty = no reply
    std::vector<std::string> logged;
};

// Puts the type letter in front of the payload; the catalogue loop splits them apart again to
// build the expected packet.
Bytes Reply(std::uint8_t type, const Bytes& payload = {}) { return Concat({{type}, payload}); }

// A 21-byte ScreenLayout line as the service writes it: the text and its NUL over 20 spaces,
// then the line's closing NUL.
std::string LayoutLine(const std::string& text) {
    // For "Hello" this gives 5 letters, a NUL and 14 spaces to fill 20 bytes, then the closing NUL
    // for 21 bytes, which is the layout's line width.
    return text + '\0' + std::string(19 - text.size(), ' ') + '\0';
}

Bytes WithBadCrc(Bytes packet) {
    // 0x5A is non-zero, so XOR always changes the last byte and the packet's CRC no longer
    // matches.
    packet.back() ^= 0x5A;
    return packet;
}

}  // namespace

// Result 0 means the packet was accepted and -1 that it was rejected. An empty reply means
// ProcessPacket wrote none. The first five rejected letters run in the service and V runs in the
// desktop, so the check does not depend on the program.
TEST_F(ProcessPacketTest, RepliesOverTheCatalogue) {
    const ProgramKind S = ProgramKind::Service;
    const ProgramKind D = ProgramKind::Desktop;
    const std::vector<ReplyCase> cases = {
        {"P is accepted and not answered", S, PacketOf('P', {1, 2}), 0, {}, {"Process Packet P \r\n"}},
        {"T answers one zero byte", S, PacketOf('T'), 0, Reply('T', {0}),
         {" ****** CancellKeyProcessing ******  \r\n"}},
        {"R answers the service's status byte and four zeros", S, PacketOf('R'), 0,
         Reply('R', {0x50, 0, 0, 0, 0}), {" ****** Reset ******  \r\n"}},
        {"R answers the desktop's status byte", D, PacketOf('R'), 0, Reply('R', {0x70, 0, 0, 0, 0}), {}},
        {"N logs the pinpad's text without a time stamp", S, PacketOf('N', Text("hello")), 0,
         Reply('N', Int32Bytes(0)), {"\nPinpad:hello \r\n"}},
        {"N text without its NUL ends at the packet", S, PacketOf('N', Text("hi", false)), 0,
         Reply('N', Int32Bytes(0)), {"\nPinpad:hi \r\n", "not terminated"}},
        {"S answers int32 0", S, PacketOf('S', AllowedInfo(1, {0x8810})), 0, Reply('S', Int32Bytes(0)),
         {" ****** AllowedTransInfo ******  \r\n"}},
        {"U answers empty", S, PacketOf('U', Bytes(360, 0)), 0, Reply('U'),
         {" ****** Transaction result informing ******  \r\n"}},
        {"B in the service answers 0 at once", S, PacketOf('B', Bytes(67, 'x')), 0, Reply('B', Int32Bytes(0)),
         {" ****** Get_amount ****** \r\n"}},
        {"G is not answered", S, PacketOf('G', ShowText(1, 0, "Hi")), 0, {}, {" ****** Show_text ****** \r\n"}},
        {"M is not answered", S, PacketOf('M', Text("text")), 0, {}, {}},
        {"bad CRC", S, WithBadCrc(PacketOf('A')), -1, {},
         {"Warning: CRC WRONG", "Failed CRC", "Error: Verify packet failed"}},
        {"H is rejected", S, PacketOf('H'), -1, {}, {"Unknown packet type - 48", "Error: Verify packet failed"}},
        {"J is rejected", S, PacketOf('J'), -1, {}, {"Unknown packet type - 4A"}},
        {"K is rejected", S, PacketOf('K'), -1, {}, {"Unknown packet type - 4B"}},
        {"L is rejected", S, PacketOf('L'), -1, {}, {"Unknown packet type - 4C"}},
        {"O is rejected", S, PacketOf('O'), -1, {}, {"Unknown packet type - 4F"}},
        {"Q is rejected", S, PacketOf('Q'), -1, {}, {"Unknown packet type - 51"}},
        {"V is rejected", D, PacketOf('V'), -1, {}, {"Unknown packet type - 56"}},
        {"a byte above 0x7F is rejected", S, PacketOf(0x9C), -1, {}, {"Unknown packet type - 9C"}},
        // Hostile payloads: never read past the packet.
        {"short S without its count is not answered", S, PacketOf('S', {0, 0, 0, 0}), -1, {}, {"too short"}},
        {"short U is not answered", S, PacketOf('U', Text("13993")), -1, {}, {"too short"}},
        {"I without its length is not answered", S, PacketOf('I', {5, 0}), -1, {}, {"Printer END", "too short"}},
        {"G without line and flags is not answered", S, PacketOf('G', {0, 2, 0}), -1, {}, {"too short"}},
        {"short B is still answered", D, PacketOf('B', Text("Amount?", false)), 0, Reply('B', Int32Bytes(0)),
         {"Get_amount request short"}},
        {"short C is answered -1", S, PacketOf('C', Text("127.0.0.1")), 0, Reply('C', Int32Bytes(-1)), {}},
        {"short D is answered -1", S, PacketOf('D', {1, 0}), 0, Reply('D', Int32Bytes(-1)), {}},
        {"short E is answered -1", S, PacketOf('E', {1}), 0, Reply('E', Int32Bytes(-1)), {}},
        {"short F is answered -1", S, PacketOf('F', {1, 0, 0, 0, 8}), 0, Reply('F', Int32Bytes(-1)), {}},
    };
    for (const auto& c : cases) {
        Start(c.kind);
        // Without this, the desktop B cases would wait for an amount that no one enters.
        SetStopRequest(Link(), 1);  // a desktop amount question ends at once
        const Processed processed = Process(c.packet);
        EXPECT_EQ(processed.result, c.result) << c.name;
        // An empty expected reply requires a zero reply length, not just any short reply.
        if (c.reply.empty()) EXPECT_TRUE(processed.reply.empty()) << c.name;
        else EXPECT_EQ(processed.reply, PacketOf(c.reply[0], Bytes(c.reply.begin() + 1, c.reply.end()))) << c.name;
        const std::string log = NewLog();
        for (const auto& line : c.logged) EXPECT_THAT(log, HasSubstr(line)) << c.name;
    }
}

TEST_F(ProcessPacketTest, QueryTransactionStartHandsOverOneTransaction) {
    Start(ProgramKind::Service);
    // With nothing pending the reply payload is two zero bytes, and that result is logged.
    EXPECT_EQ(Process(PacketOf('A')).reply, PacketOf('A', {0, 0}));
    EXPECT_THAT(NewLog(), HasSubstr("No pending transaction"));

    ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 1250, "0611223344", "INV-7", false), 0);
    const Processed taken = Process(PacketOf('A'));
    EXPECT_EQ(taken.result, 0);
    // 360 of the 363 bytes are the transaction block.
    ASSERT_EQ(taken.reply.size(), 363u);
    Bytes expected(360, 0);
    // Copying 6 bytes also writes "13993"'s NUL. Bytes 12–13 hold 1250 (0x04E2) low byte first,
    // bytes 16–17 hold the type 0x8810 low byte first, and the reference "INV-7" with its NUL
    // starts at 114.
    std::memcpy(expected.data(), "13993", 6);
    expected[6] = 0x00;
    expected[7] = 0x88;
    expected[12] = 0xE2;
    expected[13] = 0x04;
    expected[16] = 0x10;
    expected[17] = 0x88;
    std::memcpy(expected.data() + 114, "INV-7", 6);
    EXPECT_EQ(taken.reply, PacketOf('A', expected));
    const std::string log = NewLog();
    EXPECT_THAT(log, HasSubstr("*** Pending transaction *** \r\n"));
    EXPECT_THAT(log, HasSubstr("Now transid = 8810, amount = 1250 \r\n"));
    EXPECT_THAT(log, HasSubstr("Merchant reference = INV-7, Client GSM number = 0611223344 \r\n"));
    EXPECT_THAT(log, HasSubstr("************************************** \r\n"));
    // Handing over the transaction makes its GSM number current; the next empty query clears it
    // again.
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "0611223344");

    // The next query finds nothing and forgets the number of the last one.
    EXPECT_EQ(Process(PacketOf('A')).reply, PacketOf('A', {0, 0}));
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "");
}

// Each desktop case begins with a one-code table of 0x8890, so an empty result shows that the
// table was replaced, not left alone.
TEST_F(ProcessPacketTest, AllowedTransInfoKeepsTheCodesThatArePresent) {
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<std::uint16_t> codes;
        bool cutLogged;
    };
    std::vector<std::uint16_t> sixteen;
    Bytes twenty = AllowedInfo(20, {});
    // Builds codes 0x8801 to 0x8814 low byte first; sixteen keeps only the first 16, which is as
    // many as the table holds.
    for (std::uint16_t i = 0; i < 20; ++i) {
        twenty.push_back(static_cast<std::uint8_t>(i + 1));
        twenty.push_back(0x88);
        if (i < 16) sixteen.push_back(static_cast<std::uint16_t>(0x8801 + i));
    }
    const Case cases[] = {
        {"three codes", AllowedInfo(3, {0x8810, 0x8860, 0x1234}), {0x8810, 0x8860, 0x1234}, false},
        {"count larger than the codes present", AllowedInfo(5, {0x8810, 0x8860}), {0x8810, 0x8860}, true},
        {"odd byte after the codes", Concat({AllowedInfo(2, {0x8810}), {0x60}}), {0x8810}, true},
        {"more than 16 codes", twenty, sixteen, true},
        {"negative count empties the table", AllowedInfo(-1, {0x8810}), {}, false},
    };
    for (const auto& c : cases) {
        Start(ProgramKind::Desktop);
        Requests().SetAllowedTransactions(std::vector<std::uint16_t>{0x8890}.data(), 1);
        EXPECT_EQ(Process(PacketOf('S', c.payload)).reply, PacketOf('S', Int32Bytes(0))) << c.name;
        std::vector<std::uint16_t> stored;
        for (int i = 0; i < AllowedTransactionCount(Requests()); ++i) {
            stored.push_back(AllowedTransactionCode(Requests(), i));
        }
        EXPECT_EQ(stored, c.codes) << c.name;
        // The warning appears only when the count and the bytes present disagree. A negative count
        // empties the table without it.
        EXPECT_EQ(NewLog().find("Warning: AllowedTransInfo count") != std::string::npos, c.cutLogged) << c.name;
        ASSERT_FALSE(ui_.transactionButton.empty()) << c.name;
        // The transaction button is enabled exactly when the stored table is non-empty.
        EXPECT_EQ(ui_.transactionButton.back(), !c.codes.empty()) << c.name;
    }

    // In the service each table entry is 36 bytes, with the code in its first two bytes and a name
    // from byte 2. 0x8810 is named "Sale", 0x8860 "Refund", and 0x1234 gets an empty name.
    Start(ProgramKind::Service);
    Process(PacketOf('S', AllowedInfo(3, {0x8810, 0x8860, 0x1234})));
    const AllowedTransactionTable table = Requests().GetAllowedTransactions();
    ASSERT_EQ(table.count, 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(table.entries.data() + 2), "Sale");
    EXPECT_STREQ(reinterpret_cast<const char*>(table.entries.data() + 36 + 2), "Refund");
    EXPECT_STREQ(reinterpret_cast<const char*>(table.entries.data() + 72 + 2), "");
}

// Before the pinpad has announced its types (it was running before the host started) a query
// offers a sale; an announced empty list does not.
TEST_F(ProcessPacketTest, DesktopTransactionButtonFollowsTheAllowedTableOnQueries) {
    Start(ProgramKind::Desktop);
    Process(PacketOf('A'));
    Process(PacketOf('S', AllowedInfo(0, {})));
    Process(PacketOf('A'));
    Process(PacketOf('S', AllowedInfo(1, {0x8810})));
    Process(PacketOf('A'));
    // One button call per packet: the first query offers a sale with no table yet (true), the
    // empty S turns it off, the next query keeps it off, then S with 0x8810 and a later query turn
    // it on.
    EXPECT_THAT(ui_.transactionButton, ElementsAre(true, false, false, true, true));
}

TEST_F(ProcessPacketTest, TransactionResultIsStoredAndDropsAQueuedTransactionInTheServiceOnly) {
    Bytes block(360, 0);
    std::memcpy(block.data(), "13993", 6);
    // A marked byte past the signature checks that the whole block is stored, not only its head.
    block[100] = 0x42;
    for (ProgramKind kind : {ProgramKind::Service, ProgramKind::Desktop}) {
        Start(kind);
        Requests().SetPendingTransaction(0x8810, 500, "", "NEXT", false);
        EXPECT_EQ(Process(PacketOf('U', block)).reply, PacketOf('U'));
        TransactionBlock stored{};
        ASSERT_TRUE(Requests().TakeTransactionResult(stored));
        EXPECT_EQ(Bytes(stored.begin(), stored.end()), block);
        // The service drops the queued transaction when a result arrives; the desktop keeps it.
        EXPECT_EQ(RequestInspector::IsTransactionPending(Requests()), kind == ProgramKind::Desktop);
    }
}

TEST_F(ProcessPacketTest, DesktopShowTextClearsCentresAndClampsTheLine) {
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<std::pair<int, std::string>> display;
    };
    // Clearing blanks display elements 0 to 5.
    const std::vector<std::pair<int, std::string>> cleared = {{0, ""}, {1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}};
    auto clearedThen = [&](std::pair<int, std::string> shown) {
        auto calls = cleared;
        calls.push_back(std::move(shown));
        return calls;
    };
    const Case cases[] = {
        {"flags 0xFF00 only clears", ShowText(2, 0xFF00, "Hello"), cleared},
        {"flags 0x0100 clears and shows", ShowText(2, 0x0100, "Hello"), clearedThen({2, "       Hello"})},
        {"spaces are trimmed before centring", ShowText(1, 0, "   Hi   "), {{1, "         Hi"}}},
        {"a line above 6 is shown on 6", ShowText(200, 0, "Frame"), {{6, "       Frame"}}},
        {"a long text is shown as it is", ShowText(0, 0, "0123456789012345678901"), {{0, "0123456789012345678901"}}},
        {"a text without NUL ends at the packet", Concat({{0, 3}, Int32Bytes(0), Text("Card", false)}),
         {{3, "        Card"}}},
    };
    for (const auto& c : cases) {
        Start(ProgramKind::Desktop);
        ui_.display.clear();
        EXPECT_EQ(Process(PacketOf('G', c.payload)).result, 0) << c.name;
        EXPECT_EQ(ui_.display, c.display) << c.name;
        // The desktop shows text through the UI hook only and leaves the screen layout all zero.
        EXPECT_EQ(Requests().GetScreenLayout(), ScreenLayoutBytes{}) << c.name << ": the desktop keeps no layout";
    }
}

TEST_F(ProcessPacketTest, ServiceShowTextKeepsTheLayout) {
    Start(ProgramKind::Service);
    Process(PacketOf('G', ShowText(2, 0, "Hello")));
    ScreenLayoutBytes layout = Requests().GetScreenLayout();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(layout.data() + 42), 5), "Hello");
    EXPECT_EQ(layout[47], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(layout.data() + 48), 14), std::string(14, ' '));
    EXPECT_EQ(std::count(layout.begin(), layout.end(), 0), 147 - 19) << "only line 2 was written";
    EXPECT_THAT(NewLog(), HasSubstr("Text from terminal: Hello \r\n"));

    // A text longer than a line is cut to 20 characters; a line above 6 is ignored.
    Process(PacketOf('G', ShowText(0, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ")));
    Process(PacketOf('G', ShowText(9, 0, "nowhere")));
    layout = Requests().GetScreenLayout();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(layout.data())), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_THAT(NewLog(), HasSubstr("Text from terminal: nowhere \r\n"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(layout.data() + 42), 21), LayoutLine("Hello"));

    // 0x0100 clears and then writes; 0xFF00 only clears, and both still log the text.
    Process(PacketOf('G', ShowText(1, 0x0100, "New")));
    layout = Requests().GetScreenLayout();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(layout.data() + 21), 21), LayoutLine("New"));
    EXPECT_EQ(layout[0], 0);
    Process(PacketOf('G', ShowText(1, 0xFF00, "Gone")));
    // 0xFF00 clears the layout and writes nothing, leaving every byte zero.
    EXPECT_EQ(Requests().GetScreenLayout(), ScreenLayoutBytes{});
    EXPECT_THAT(NewLog(), HasSubstr("Text from terminal: Gone \r\n"));
}

TEST_F(ProcessPacketTest, DesktopAmountQuestionTakesTheAnswer) {
    struct Case {
        const char* name;
        std::int32_t answer;
        std::int32_t amount;
    };
    // An entered amount is passed on as it is; a cancel (-2) and a zero both reply 0.
    const Case cases[] = {
        {"amount entered", 1250, 1250},
        {"cancelled", -2, 0},
        {"zero entered", 0, 0},
    };
    for (const auto& c : cases) {
        Start(ProgramKind::Desktop);
        ui_.onAmountQuestion = [&] {
            // The slot holds -1 when the question is asked, so an answer left over from a previous
            // case cannot be taken as this case's answer.
            EXPECT_EQ(Requests().AmountAnswer.load(), -1) << c.name;
            Requests().AmountAnswer.store(c.answer);
        };
        EXPECT_EQ(Process(PacketOf('B', Bytes(67, 0))).reply, PacketOf('B', Int32Bytes(c.amount))) << c.name;
        EXPECT_EQ(ui_.amountQuestions, 1) << c.name;
        ui_.amountQuestions = 0;
    }
}

TEST_F(ProcessPacketTest, DesktopAmountQuestionTakesAnAnswerGivenWhileItWaits) {
    Start(ProgramKind::Desktop);
    std::thread window;
    // The answer comes from another thread after RequestAmount has returned, so the wait has to
    // notice the store rather than find the answer already set; the thread is joined once
    // ProcessPacket has replied.
    ui_.onAmountQuestion = [&window] { window = std::thread([] { Requests().AmountAnswer.store(700); }); };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Process(PacketOf('B', Bytes(67, 0))).reply, PacketOf('B', Int32Bytes(700)));
    // Far below any limit that would end the wait without an answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    window.join();
}

TEST_F(ProcessPacketTest, DesktopAmountQuestionEndsOnAStopRequest) {
    Start(ProgramKind::Desktop);
    // Setting the stop request during the question ends the wait; the reply is then amount 0, and
    // the stop is logged.
    ui_.onAmountQuestion = [] { SetStopRequest(Link(), 1); };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Process(PacketOf('B', Bytes(67, 0))).reply, PacketOf('B', Int32Bytes(0)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_THAT(NewLog(), HasSubstr("STOP RUNNING REQUESTED"));
}

TEST_F(ProcessPacketTest, PrinterEndKeepsTheTicketWithinThePacket) {
    // Printer records follow the declared int32 length; the 13 bytes are stored only as far as the
    // length allows.
    const Bytes records = {1, 5, 'H', 'E', 'L', 'L', 'O', 3, 2, 2, 1, 1, 'X'};
    struct Case {
        const char* name;
        std::int32_t declared;
        Bytes stored;
        bool cutLogged;
    };
    const Case cases[] = {
        {"whole ticket", static_cast<std::int32_t>(records.size()), records, false},
        {"declared shorter keeps the declared part", 7, Bytes(records.begin(), records.begin() + 7), false},
        {"declared longer than the packet", 5000, records, true},
        {"negative length", -1, records, true},
    };
    for (const auto& c : cases) {
        Start(ProgramKind::Service);
        EXPECT_EQ(Process(PacketOf('I', Concat({Int32Bytes(c.declared), records}))).reply, PacketOf('I')) << c.name;
        EXPECT_EQ(GetLastTicket(Output()), c.stored) << c.name;
        const std::string log = NewLog();
        EXPECT_THAT(log, HasSubstr("Printer END \r\n")) << c.name;
        EXPECT_EQ(log.find("Warning: ticket length") != std::string::npos, c.cutLogged) << c.name;
    }
}

TEST_F(ProcessPacketTest, SmsTicketGoesToTheTakenNumberOnce) {
    Start(ProgramKind::Service);

    // With no transaction taken there is no number, so M replies nothing and sends nothing.
    EXPECT_EQ(Process(PacketOf('M', Text("TOTAL 10.00 EUR"))).reply, Bytes{});
    EXPECT_EQ(NewLog().find("Sending SMS ticket"), std::string::npos) << "no number: nothing is sent";

    Requests().SetPendingTransaction(0x8810, 1000, "0611", "R1", false);
    Process(PacketOf('A'));
    // The ticket text may lack its NUL and still be sent.
    EXPECT_EQ(Process(PacketOf('M', Text("TOTAL 10.00 EUR", false))).result, 0);
    const std::string log = NewLog();
    EXPECT_THAT(log, HasSubstr("Sending SMS ticket to number 0611 \r\n"));
    // Spaces in the message are encoded as '+'.
    EXPECT_THAT(log, HasSubstr("MSG=TOTAL+10.00+EUR "));
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "") << "cleared whatever the gateway did";

    Process(PacketOf('M', Text("again")));
    EXPECT_EQ(NewLog().find("Sending SMS ticket"), std::string::npos);
}

TEST_F(ProcessPacketTest, SmsTicketWaitsWhileTheConfigurationCannotBeRead) {
    Start(ProgramKind::Service);
    Requests().SetPendingTransaction(0x8810, 1000, "0611", "R1", false);
    Process(PacketOf('A'));
    // With the configuration file gone the SMS cannot be sent, and the number stays for a later
    // ticket.
    std::remove(dir_->File(Program().configFileName).c_str());
    Process(PacketOf('M', Text("text")));
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "0611");
}

TEST_F(ProcessPacketTest, ConnectRequestWithoutNulInItsHostNameIsRefused) {
    Start(ProgramKind::Service);
    // A single 100-character label is no valid DNS name, so the lookup fails without a query.
    Bytes request(104, 'a');
    request[101] = 0x1F;
    request[102] = 0x90;
    request[103] = 0x01;
    const Processed processed = Process(PacketOf('C', request));
    EXPECT_EQ(processed.result, 0);
    EXPECT_EQ(processed.reply, PacketOf('C', Int32Bytes(-1)));
    EXPECT_THAT(NewLog(), HasSubstr("Host name: " + std::string(100, 'a') + " \r\n"));
}

TEST_F(ProcessPacketTest, SmsOnAnAbandonedSerialThreadLeavesTheNumberToItsSuccessor) {
    Start(ProgramKind::Service);
    Requests().SetPendingTransaction(0x8810, 1000, "0611", "R1", false);
    Process(PacketOf('A'));
    // The M packet is handled on a thread that entered a serial generation and was then abandoned.
    // Such a thread leaves the current number in place.
    std::thread([&] {
        EnterSerialGeneration(Link());
        AbandonSerialThread(Link());  // given up on while the gateway was busy
        Process(PacketOf('M', Text("late")));
    }).join();
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "0611");
}
