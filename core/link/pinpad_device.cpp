/*
 * Routes each pinpad operation to the COM adapter or the FTDI adapter, by reading D2xxMode on
 * every call.
 */
#include "pinpad_device.h"

#include "common/program.h"
#include "common/ui_hook.h"
#include "link/link_state.h"

namespace {

PinpadDevice& ActivePinpadDevice(LinkState& link) {
    // D2xxMode 1 selects the FTDI adapter; 0 or any other value falls back to the COM port.
    if (link.D2xxMode.load() == 1) return link.d2xxDevice;
    return link.comDevice;
}

}  // namespace

void SetPinpadReadTimeout(LinkState& link, std::uint32_t milliseconds) {
    ActivePinpadDevice(link).SetReadTimeout(milliseconds);
}

int ReadPinpadByte(LinkState& link, std::uint8_t& out) { return ActivePinpadDevice(link).ReadByte(out); }

void WritePinpad(LinkState& link, const std::uint8_t* bytes, std::size_t count) {
    ActivePinpadDevice(link).Write(bytes, count);
}

void ClosePinpadPort(LinkState& link) {
    ActivePinpadDevice(link).Close();
    if (IsDesktopProgram()) Ui().EnableConfigurationButton(true);
}
