/*
 * Implements PinpadLink on PinpadPort and the frame codec. Exchange drives each request:
 * SendRequest waits for the host to hold the line, drops stale input, writes the frame and waits
 * for ACK, sending again after NAK or silence up to sendAttempts times. ReceiveReply feeds bytes
 * to a FrameReceiver, NAKs damaged frames, ACKs intact ones and returns the first whose letter
 * matches. ReadByte cuts every wait into short slices so the stop flag and a departed host are
 * noticed, and a departed host makes Exchange start the request again.
 */
#include "pinpad_link.h"

#include <thread>

#include "link/frame.h"
#include "link/frame_receiver.h"

namespace {

// Longest single wait on the port, so Stopped and PeerPresent are checked at least every 100 ms.
constexpr auto kReadSlice = std::chrono::milliseconds(100);
constexpr auto kPeerStep = std::chrono::milliseconds(10);

// Sized to the payload plus 3 up front: the type letter, the payload, then the two CRC bytes that
// CrcMatches and ReceiveReply expect. For example, a 5-byte payload makes an 8-byte packet.
Bytes MakePacket(std::uint8_t type, const Bytes& payload) {
    Bytes packet(payload.size() + 3);
    std::size_t length = 0;
    BuildPacket(type, payload.data(), payload.size(), packet.data(), length);
    return packet;
}

// EncodedFrameLength sizes the frame first, so EncodeFrame writes into exactly the room it needs.
Bytes MakeFrame(const Bytes& packet) {
    Bytes frame(EncodedFrameLength(packet.data(), packet.size()));
    EncodeFrame(packet.data(), packet.size(), frame.data());
    return frame;
}

// The CRC covers all but the last two bytes and is stored low byte first, so a CRC of 0x1234
// appears as 34 12. A packet under 3 bytes cannot hold a letter and a CRC, so it is refused.
bool CrcMatches(const Bytes& packet) {
    if (packet.size() < 3) return false;
    const std::size_t n = packet.size();
    return ComputeCrc16(packet.data(), n - 2) == static_cast<std::uint16_t>(packet[n - 2] | (packet[n - 1] << 8));
}

}  // namespace

const char* ExchangeStatusText(ExchangeStatus status) {
    switch (status) {
        case ExchangeStatus::Ok: return "ok";
        case ExchangeStatus::HostAbsent: return "the host did not open the line";
        case ExchangeStatus::NoAck: return "the host did not acknowledge the request";
        case ExchangeStatus::Eot: return "the host gave up the exchange (EOT)";
        case ExchangeStatus::NoReply: return "no reply from the host";
        case ExchangeStatus::Stopped: return "stopped";
        case ExchangeStatus::HostLeft: return "the host closed the line";
    }
    return "?";
}

bool RequestHasReply(std::uint8_t type) { return type != 'G' && type != 'M' && type != 'P'; }

PinpadLink::PinpadLink(PinpadPort& port, LinkFaults faults, LinkTimings timings, const std::atomic<bool>* stop)
    : port_(port), faults_(std::move(faults)), timings_(timings), stop_(stop) {}

// A lone ACK, NAK or EOT is written by name, anything else as hex. Each line is flushed, so the
// trace is complete up to the moment the process ends.
void PinpadLink::Trace(const char* side, const std::uint8_t* data, std::size_t length) const {
    if (trace_ == nullptr || length == 0) return;
    std::fprintf(trace_, "%s:", side);
    if (length == 1 && (data[0] == ACK || data[0] == NAK || data[0] == EOT)) {
        std::fputs(data[0] == ACK ? " ACK" : data[0] == NAK ? " NAK" : " EOT", trace_);
    } else {
        for (std::size_t i = 0; i < length; ++i) std::fprintf(trace_, " %02X", data[i]);
    }
    std::fputc('\n', trace_);
    std::fflush(trace_);
}

// Every byte the pinpad sends, including the reply ACK and NAK, goes through here, so the trace
// sees it.
bool PinpadLink::Write(const std::uint8_t* data, std::size_t length) {
    Trace("pinpad", data, length);
    return port_.Write(data, length);
}

bool PinpadLink::Stopped() const { return stop_ != nullptr && stop_->load(); }

// The time left is recomputed each slice so the total wait keeps to timeout; for example, 1500 ms
// becomes up to fifteen 100 ms reads. PeerPresent is asked only after an empty slice, so bytes
// already buffered are still delivered after the host leaves.
int PinpadLink::ReadByte(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (Stopped()) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        const int byte = port_.ReadByte(std::min(left, kReadSlice));
        if (byte >= 0) return byte;
        if (!port_.PeerPresent()) return kHostLeft;
    }
}

// A peerTimeout of 0 waits without limit, checking every 10 ms. On a device PeerPresent is always
// true, so this returns at once.
ExchangeStatus PinpadLink::WaitForPeer() {
    const auto deadline = std::chrono::steady_clock::now() + timings_.peerTimeout;
    while (!port_.PeerPresent()) {
        if (Stopped()) return ExchangeStatus::Stopped;
        if (timings_.peerTimeout.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
            return ExchangeStatus::HostAbsent;
        }
        std::this_thread::sleep_for(kPeerStep);
    }
    return ExchangeStatus::Ok;
}

// HostLeft never leaves this loop. Each retry is a new SendRequest with a new request number, so
// faults keyed by number apply to the retry's number.
ExchangeResult PinpadLink::Exchange(std::uint8_t type, const Bytes& payload) {
    ExchangeResult result;
    do {
        result.status = SendRequest(type, payload);
        if (result.status == ExchangeStatus::Ok && RequestHasReply(type)) {
            result.status = ReceiveReply(type, result.reply);
        }
    } while (result.status == ExchangeStatus::HostLeft);
    return result;
}

ExchangeStatus PinpadLink::SendRequest(std::uint8_t type, const Bytes& payload) {
    if (const ExchangeStatus peer = WaitForPeer(); peer != ExchangeStatus::Ok) return peer;
    const int number = ++counters_.requests;
    const Bytes packet = MakePacket(type, payload);
    const Bytes frame = MakeFrame(packet);

    // Only the first transmission carries a planned fault; resends use the clean frame, so the
    // exchange recovers after one NAK or silence.
    Bytes firstFrame = frame;
    if (faults_.badCrc.count(number) != 0) {
        Bytes damaged = packet;
        // The packet's CRC is damaged and then framed again, so the fault lies in the CRC and not
        // in the framing.
        damaged[damaged.size() - 2] ^= 0xFF;
        firstFrame = MakeFrame(damaged);
    }
    if (faults_.badLrc.count(number) != 0) firstFrame.back() ^= 0xFF;

    // A reply that came too late for an earlier exchange must not pass for this one's.
    port_.DiscardInput();
    // With sendAttempts 4 there are at most four writes; a NAK or an ackTimeout of silence moves
    // on to the next, and after the last the result is NoAck.
    for (int attempt = 1; attempt <= timings_.sendAttempts; ++attempt) {
        const Bytes& sent = attempt == 1 ? firstFrame : frame;
        if (!Write(sent.data(), sent.size())) return ExchangeStatus::NoAck;
        ++counters_.transmissions;
        const auto deadline = std::chrono::steady_clock::now() + timings_.ackTimeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Once the deadline has passed no read is made, and the byte counts as silence.
            const int byte = left.count() > 0 ? ReadByte(left) : -1;
            // Checked after the read because ReadByte also returns -1 when stopped, and that must
            // not be taken for silence.
            if (Stopped()) return ExchangeStatus::Stopped;
            if (byte == kHostLeft) return ExchangeStatus::HostLeft;
            if (byte < 0) break;  // silence: send again
            const std::uint8_t control = static_cast<std::uint8_t>(byte);
            Trace("host", &control, 1);
            if (byte == ACK) return ExchangeStatus::Ok;
            if (byte == EOT) return ExchangeStatus::Eot;
            if (byte == NAK) {
                ++counters_.naksReceived;
                break;
            }
            // Anything else is line noise; keep waiting for the acknowledgement.
        }
    }
    return ExchangeStatus::NoAck;
}

ExchangeStatus PinpadLink::ReceiveReply(std::uint8_t type, Bytes& payload) {
    // The number SendRequest has just used, so reply faults match the request being answered.
    const int number = counters_.requests;
    bool faultPlayed = false;
    const auto deadline = std::chrono::steady_clock::now() + timings_.replyTimeout;
    Bytes buffer(kPacketBufferSize);
    FrameReceiver receiver(buffer.data(), buffer.size());
    auto answer = [this](std::uint8_t control) { Write(&control, 1); };
    Bytes wire;  // what came since the last frame, for the trace
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The deadline is set once for the whole reply and is not reset by a NAK, so the host's
        // resends must also arrive within replyTimeout.
        const int byte = left.count() > 0 ? ReadByte(left) : -1;
        if (Stopped()) return ExchangeStatus::Stopped;
        if (byte == kHostLeft) return ExchangeStatus::HostLeft;
        if (byte < 0) return ExchangeStatus::NoReply;
        const FrameStep step = receiver.Feed(static_cast<std::uint8_t>(byte));
        wire.push_back(static_cast<std::uint8_t>(byte));
        switch (step.event) {
            // These only wait for more bytes; wire keeps collecting them for the trace.
            case FrameEvent::None:
            case FrameEvent::Overflow:
            case FrameEvent::SingleDle:
                continue;
            case FrameEvent::Eot:
                Trace("host", wire.data(), wire.size());
                return ExchangeStatus::Eot;
            // A frame damaged on the line is answered with NAK so the host sends it again.
            case FrameEvent::LrcMismatch:
                Trace("host", wire.data(), wire.size());
                wire.clear();
                ++counters_.repliesRefused;
                answer(NAK);
                continue;
            case FrameEvent::FrameEnded:
                Trace("host", wire.data(), wire.size());
                wire.clear();
                break;
        }
        // The decoded packet is the first step.length bytes of buffer, copied out before the next
        // Feed can overwrite them.
        const Bytes packet(buffer.begin(), buffer.begin() + static_cast<long>(step.length));
        // The frame arrived intact, but the packet inside fails its CRC, so it is refused the same
        // way.
        if (!CrcMatches(packet)) {
            ++counters_.repliesRefused;
            answer(NAK);
            continue;
        }
        // faultPlayed allows one fault per exchange; when a number is in both nakReply and
        // silentReply, only the NAK plays.
        if (!faultPlayed && faults_.nakReply.count(number) != 0) {
            faultPlayed = true;
            ++counters_.repliesRefused;
            answer(NAK);
            continue;
        }
        if (!faultPlayed && faults_.silentReply.count(number) != 0) {
            faultPlayed = true;  // the host sends the frame again after its own time-out
            ++counters_.repliesIgnored;
            continue;
        }
        // Every intact frame is acknowledged before its letter is checked, so the host stops
        // resending it even when it is a stray reply.
        answer(ACK);
        // A reply with another letter is counted and dropped, and the wait continues against the
        // same deadline.
        if (packet[0] != type) {
            ++counters_.strayReplies;
            continue;
        }
        // Drops the letter and the two CRC bytes; an 8-byte packet gives a 5-byte payload.
        payload.assign(packet.begin() + 1, packet.end() - 2);
        return ExchangeStatus::Ok;
    }
}
