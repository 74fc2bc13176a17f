#include "pinpad_device.h"

#include "common/program.h"
#include "common/ui_hook.h"
#include "link/link_state.h"

namespace {

PinpadDevice& ActivePinpadDevice() {
    LinkState& link = Link();
    if (link.D2xxMode.load() == 1) return link.d2xxDevice;
    return link.comDevice;
}

}  // namespace

void SetPinpadReadTimeout(std::uint32_t milliseconds) {
    ActivePinpadDevice().SetReadTimeout(milliseconds);
}

int ReadPinpadByte(std::uint8_t& out) { return ActivePinpadDevice().ReadByte(out); }

void WritePinpad(const std::uint8_t* bytes, std::size_t count) {
    ActivePinpadDevice().Write(bytes, count);
}

void ClosePinpadPort() {
    ActivePinpadDevice().Close();
    if (IsDesktopProgram()) Ui().EnableConfigurationButton(true);
}
