// A ticket's record stream as the pinpad sends it with 'I': the record walk and the text
// preview of the printed layout. Oracle: the walk stays inside the stream, and a stream made
// only of whole records is walked to its end.

#include <cstring>
#include <span>
#include <string>

#include "fuzz_host.h"
#include "output/ticket_records.h"
#include "output/ticket_render.h"

namespace {

class CountingHandler : public TicketRecordHandler {
public:
    void OnTextLine(const char* text) override {
        FUZZ_CHECK(std::strlen(text) <= 255);
        ++records;
    }
    void OnSize(TicketSize) override { ++records; }
    void OnUnknownTag(std::uint8_t) override { ++records; }
    std::size_t records = 0;
};

// Bytes covered by whole records from the start.
std::size_t WholeRecordBytes(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at + 2 <= size && at + 2 + data[at + 1] <= size) at += 2 + data[at + 1];
    return at;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitFuzzHost();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CountingHandler handler;
    const std::size_t walked = WalkTicketRecords(data, size, handler);
    FUZZ_CHECK(walked <= size);
    if (WholeRecordBytes(data, size) == size) FUZZ_CHECK(walked == size);
    const std::string text = RenderTicketText(std::span<const std::uint8_t>(data, size));
    FUZZ_CHECK(text.size() < 64 * (size + 1) + 4096);
    return 0;
}
