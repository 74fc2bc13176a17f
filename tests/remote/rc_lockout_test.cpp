// No lock-out, whatever the other connections do: 64 connections misbehaving in one way (those
// that stop reading: as many as their address may hold), from the cash register's own address
// or from four others, reopening each one the server closes; the cash register connects and is
// served within 2 s.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/host_parts.h"
#include "output/last_ticket.h"
#include "rc_server_fixture.h"
#include "remote/rc_access_settings.h"
#include "remote/rc_start_trans.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kServiceHello = "OK SERVER Termbridge RC+ ver v1.21 RUNNING";
constexpr int kAbusers = 64;
constexpr auto kServedWithin = 2s;

Bytes SalePayload() {
    Bytes payload(kRcStartTransSize, 0);
    std::memcpy(payload.data(), "8810", 4);
    std::memcpy(payload.data() + kRcAmountOffset, "000000001250", 12);
    return payload;
}

enum class Way { Idle, HalfSent, NotReading, Flooding };

// A connection from the address that never reads: a small receive buffer, so that the server's
// replies soon stop going out.
class DeafClient {
public:
    DeafClient(std::uint16_t port, const std::string& from) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        const int small = 2048;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~DeafClient() {
        if (fd_ >= 0) close(fd_);
    }
    DeafClient(const DeafClient&) = delete;
    DeafClient& operator=(const DeafClient&) = delete;

    // False once the server has closed the connection.
    bool Ask(const Bytes& request) {
        return fd_ >= 0 && send(fd_, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
    }

private:
    int fd_;
};

// Holds count connections from the address, each misbehaving in the way, and reopens each one
// the server closes, until told to stop.
void Abuse(std::uint16_t port, const std::string& from, int count, Way way, const std::atomic<bool>& stop,
           std::atomic<int>& rounds) {
    const Bytes start = RcRequest(MESSAGE_START_TRANS, SalePayload());
    const Bytes halfSent(start.begin(), start.begin() + 70);
    const Bytes ticket = RcRequest(MESSAGE_GET_LAST_TICKET);
    std::vector<std::unique_ptr<WireClient>> clients(static_cast<std::size_t>(count));
    std::vector<std::unique_ptr<DeafClient>> deaf(static_cast<std::size_t>(count));
    while (!stop.load()) {
        for (std::size_t i = 0; i < clients.size() && !stop.load(); ++i) {
            try {
                if (way == Way::NotReading) {
                    if (!deaf[i] || !deaf[i]->Ask(ticket)) deaf[i] = std::make_unique<DeafClient>(port, from);
                    continue;
                }
                auto& client = clients[i];
                if (way == Way::Flooding) {
                    if (!client || !client->connected()) client = std::make_unique<WireClient>(port, from);
                    client->Ask(MESSAGE_HELLO);
                    continue;
                }
                if (client && client->connected() && !client->WaitClosed(1ms)) continue;
                client = std::make_unique<WireClient>(port, from);
                if (way == Way::HalfSent && client->connected()) client->Send(halfSent);
            } catch (const std::runtime_error&) {
                clients[i].reset();  // closed by the server: opened again in the next round
            }
        }
        ++rounds;
        if (way == Way::NotReading) std::this_thread::sleep_for(2ms);  // one request at a time
    }
}

struct Abusers {
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    ~Abusers() {
        stop.store(true);
        for (std::thread& thread : threads) thread.join();
    }
};

}  // namespace

class RcLockout : public RcServerTest {};

TEST_F(RcLockout, NoWayOfMisbehavingLocksTheCashRegisterOut) {
    std::vector<std::uint8_t> bigTicket(kLastTicketSize - 1, 'x');
    StoreLastTicket(Output(), bigTicket.data(), bigTicket.size());
    struct Row {
        const char* name;
        Way way;
        std::string till;
        std::vector<std::string> from;
    };
    // Each row from addresses of its own: the strikes of one row do not carry into the next.
    const Row rows[] = {
        {"idle, own address", Way::Idle, "127.0.0.11", {"127.0.0.11"}},
        {"half-sent, own address", Way::HalfSent, "127.0.0.12", {"127.0.0.12"}},
        {"not reading, own address", Way::NotReading, "127.0.0.13", {"127.0.0.13"}},
        {"not reading, four addresses", Way::NotReading, "127.0.0.14",
         {"127.0.0.101", "127.0.0.102", "127.0.0.103", "127.0.0.104"}},
        {"flooding valid messages, own address", Way::Flooding, "127.0.0.15", {"127.0.0.15"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            Abusers abusers;
            // Deaf connections fill their address's seats and are reopened only when closed.
            const int each = row.way == Way::NotReading ? kDefaultRcClientsPerAddress
                                                        : kAbusers / static_cast<int>(row.from.size());
            for (const std::string& from : row.from) {
                abusers.threads.emplace_back(Abuse, port_, from, each, row.way, std::cref(abusers.stop),
                                             std::ref(abusers.rounds));
            }
            // The abuse holds seats, and the deaf connections asked for far more than their
            // buffers take.
            const int rounds = row.way == Way::NotReading ? 50 : 1;
            ASSERT_TRUE(WaitFor([&] { return RcClientCount(Remote()) >= 1 && abusers.rounds.load() >= rounds; }, 30s));

            const auto began = Clock::now();
            bool served = false;
            while (!served && Clock::now() - began < kServedWithin + 8s) {
                WireClient till(port_, row.till);
                try {
                    served = till.Ask(MESSAGE_HELLO) == TextBytes(kServiceHello) &&
                             AsText(till.Ask(MESSAGE_START_TRANS, SalePayload())) == "OK ACCEPTED";
                } catch (const std::runtime_error&) {
                    // closed before its answer: a cash register connects again
                }
            }
            EXPECT_TRUE(served);
            EXPECT_LT(Clock::now() - began, kServedWithin);
        }
        // The abuse is over; its connections go before the next row begins.
        ASSERT_TRUE(WaitFor([] { return RcClientCount(Remote()) == 0; }, 30s));
    }
}
