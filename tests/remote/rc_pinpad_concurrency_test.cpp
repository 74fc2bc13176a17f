// Cash registers racing the real serial thread, which serves a simulated pinpad: every
// result block and every ticket a client gets is exactly one the pinpad sent, never a mix.
// Also run in the ThreadSanitizer build (-DTB_TSAN=ON).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "config/log.h"
#include "ecr_client.h"
#include "host/monitoring.h"
#include "output/recording_print_device.h"
#include "support/print_device_hook.h"
#include "pinpad_sim/sale_records.h"
#include "rc_server_fixture.h"
#include "support/loopback_peers.h"
#include "support/simulated_pinpad.h"

using namespace ecr;

namespace {

constexpr int kClients = 6;
constexpr int kSales = 5;
constexpr int kRounds = 400;  // references C0-0 ... C0-399, then again

std::string Reference(int client, int round) { return "C" + std::to_string(client) + "-" + std::to_string(round); }
std::int32_t Amount(int client, int round) { return 100 + client * 1000 + round; }

class RcPinpadConcurrency : public RcServerTest {
protected:
    void SetUp() override {
        RcServerTest::SetUp();
        pinpad_ = std::make_unique<SimulatorProgram>(dir_, 4, 1);
        ASSERT_TRUE(pinpad_->Configured());
        SetPrintDeviceForTests(&printer_);
    }
    void TearDown() override {
        StopMonitoring();
        SetPrintDeviceForTests(nullptr);
        RcServerTest::TearDown();
    }
    std::unique_ptr<SimulatorProgram> pinpad_;
    RecordingPrintDevice printer_;
};

}  // namespace

TEST_F(RcPinpadConcurrency, EveryBlockAndTicketIsOneThePinpadSent) {
    // Everything the pinpad could send back, whichever transaction it took; kept as text,
    // which compares as plain bytes.
    std::set<std::string> results;
    std::set<std::string> tickets{std::string()};
    for (int round = 0; round < kRounds; ++round) {
        const OfferedTransaction sale{0x8810, Amount(0, round), Reference(0, round)};
        for (bool approved : {true, false}) {
            results.insert(AsText(ResultBlock(sale, approved)));
            tickets.insert(AsText(TicketRecords(sale, approved)));
        }
    }

    FakePaymentHost paymentHost("OK");
    ASSERT_TRUE(pinpad_->Start("--sales " + std::to_string(kSales) +
                               " --poll-ms 20 --host-wait-ms 20000 --wait-ms 20000 --port " +
                               std::to_string(paymentHost.port())));
    ASSERT_EQ(StartMonitoring(false), 1);

    std::atomic<bool> pinpadDone{false};
    std::atomic<int> unexpected{0};
    std::atomic<int> failures{0};
    std::atomic<int> collected{0};
    std::vector<std::thread> clients;
    // Client 0 keeps a transaction waiting for the pinpad; the others poll and fetch tickets
    // as fast as they can, while the serial thread stores each sale's result and ticket.
    clients.emplace_back([&] {
        EcrClient client(std::chrono::seconds(20));
        if (client.Connect("127.0.0.1", port_) != EcrStatus::Ok) {
            failures.fetch_add(1);
            return;
        }
        for (int round = 0; !pinpadDone.load(); round = (round + 1) % kRounds) {
            // A till starts a handful of sales a minute on one connection; this one plays many.
            client.Close();
            StartAnswer started;
            if (client.Connect("127.0.0.1", port_) != EcrStatus::Ok ||
                client.StartTransaction({0x8810, Amount(0, round), Reference(0, round), ""}, started) !=
                    EcrStatus::Ok ||
                !started.accepted) {
                failures.fetch_add(1);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    for (int c = 1; c < kClients; ++c) {
        clients.emplace_back([&] {
            EcrClient client(std::chrono::seconds(20));
            if (client.Connect("127.0.0.1", port_) != EcrStatus::Ok) {
                failures.fetch_add(1);
                return;
            }
            while (!pinpadDone.load()) {
                PollAnswer poll;
                std::vector<std::uint8_t> ticket;
                if (client.PollResult(poll) != EcrStatus::Ok || client.GetLastTicket(ticket) != EcrStatus::Ok) {
                    failures.fetch_add(1);
                    return;
                }
                if (poll.finished) {
                    collected.fetch_add(1);
                    if (results.count(std::string(poll.result.begin(), poll.result.end())) == 0) {
                        unexpected.fetch_add(1);
                    }
                }
                if (tickets.count(AsText(ticket)) == 0) unexpected.fetch_add(1);
            }
        });
    }
    const int pinpadExit = pinpad_->Finish().exitCode;
    pinpadDone.store(true);
    for (auto& client : clients) client.join();

    EXPECT_EQ(pinpadExit, 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(collected.load(), 0) << "no client ever collected a result";
}
