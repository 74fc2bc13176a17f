// A sale from a C++17 cash register: start it, poll until the pinpad's result is there, then
// fetch the ticket and print its text lines.
//
//     ecr_sale_cpp [HOST [PORT [AMOUNT [REFERENCE [CA CERT KEY]]]]]
//
// With CA, CERT and KEY: TLS to the host's TLS port, with this cash register's certificate.

#include <termbridge/ecr_client.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::int32_t Int32At(const std::uint8_t* bytes) {
    return static_cast<std::int32_t>(std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
                                     (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24));
}

// Text records (tags 1 and 2) of the ticket's record stream; other tags only set the size.
void PrintTicket(const std::vector<std::uint8_t>& records) {
    std::size_t position = 0;
    while (position + 2 <= records.size()) {
        const std::uint8_t tag = records[position];
        const std::size_t length = records[position + 1];
        if (position + 2 + length > records.size()) break;
        const auto* text = reinterpret_cast<const char*>(records.data() + position + 2);
        if (tag == 1 || tag == 2) std::cout << "  " << std::string(text, strnlen(text, length)) << "\n";
        position += 2 + length;
    }
}

int Fail(const char* what, ecr::EcrStatus status) {
    std::cerr << what << ": " << ecr::EcrStatusText(status) << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string host = argc > 1 ? argv[1] : "127.0.0.1";
    const auto port = static_cast<std::uint16_t>(argc > 2 ? std::atoi(argv[2]) : kRcDefaultPort);
    ecr::SaleRequest sale;
    sale.typeCode = 0x8810;  // Sale
    sale.amount = argc > 3 ? std::atoi(argv[3]) : 1250;
    sale.reference = argc > 4 ? argv[4] : "CPP-1";

    ecr::EcrClient client(std::chrono::seconds(10));
    ecr::EcrStatus status = argc > 7 ? client.UseTls(argv[5], argv[6], argv[7]) : ecr::EcrStatus::Ok;
    if (status == ecr::EcrStatus::Ok) status = client.Connect(host, port);
    if (status != ecr::EcrStatus::Ok) {
        std::cerr << client.TlsError() << "\n";
        return Fail("connect", status);
    }

    // The pinpad sends the ticket just after the result: the one there now is the last sale's.
    std::vector<std::uint8_t> before;
    status = client.GetLastTicket(before);
    if (status != ecr::EcrStatus::Ok) return Fail("ticket", status);

    ecr::StartAnswer started;
    status = client.StartTransaction(sale, started);
    if (status != ecr::EcrStatus::Ok) return Fail("start", status);
    std::cout << "start: " << started.text << "\n";
    if (!started.accepted) return 1;

    ecr::PollAnswer answer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        status = client.PollResult(answer);
        if (status != ecr::EcrStatus::Ok) return Fail("poll", status);
        if (answer.finished) break;
        if (std::chrono::steady_clock::now() > end) {
            std::cerr << "no result within 60 s\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const std::uint8_t* block = answer.result.data();
    std::cout << "result: signature " << std::string(reinterpret_cast<const char*>(block), 5) << " amount "
              << Int32At(block + 12) << " reference " << reinterpret_cast<const char*>(block + 114) << "\n";
    if (Int32At(block + 12) != sale.amount) return 1;

    std::vector<std::uint8_t> records;
    const auto ticketEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        status = client.GetLastTicket(records);
        if (status != ecr::EcrStatus::Ok) return Fail("ticket", status);
        if (records != before) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < ticketEnd);
    std::cout << "ticket: " << records.size() << " bytes\n";
    PrintTicket(records);
    return records.empty() ? 1 : 0;
}
