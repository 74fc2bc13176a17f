#include "d2xx_device_setup.h"

#include <chrono>
#include <thread>

#include "config/log.h"

namespace {

// The device settles after its resets before anyone talks to it.
constexpr auto kSettle = std::chrono::milliseconds(150);

bool Succeeded(FT_STATUS status, const char* failureFormat) {
    if (status == FT_OK) return true;
    LogMessage(failureFormat, static_cast<int>(status));
    return false;
}

}  // namespace

bool SetUpD2xxDevice(CD2xxDevice& device, const D2xxDeviceSetup& setup) {
    const D2xxSetupTexts& texts = setup.texts;
    // Each step runs unless an earlier one failed and the set-up stops at failures.
    bool ready = true;
    const auto step = [&](auto run, const char* failureFormat) {
        if (ready || !setup.stopAtFailure) ready = Succeeded(run(), failureFormat) && ready;
    };
    step([&] { return device.SetBaudRate(setup.baudRate); }, texts.setBaudRate);
    step([&] { return device.SetDataCharacteristics(FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE); },
         texts.setCharacteristics);
    step([&] { return device.ResetDevice(); }, texts.resetDevice);
    step([&] { return device.Purge(FT_PURGE_RX); }, texts.purge);
    step([&] { return device.ResetDevice(); }, texts.resetDevice);
    step([&] { return device.SetTimeouts(setup.timeoutMs, setup.timeoutMs); }, texts.setTimeouts);
    if (!ready && setup.stopAtFailure) return false;
    std::this_thread::sleep_for(kSettle);
    return ready;
}
