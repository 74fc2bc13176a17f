/*
 * Swaps the factory the output state uses to make a print device for each job. With a test device
 * set, every job receives a BorrowedPrintDevice that forwards each call to it, so the job destroys
 * only the wrapper and never the test's device.
 */
#include "support/print_device_hook.h"

#include <memory>

#include "host/host_parts.h"
#include "output/output_state.h"
#include "output/system_print_device.h"

namespace {

// A job owns its device; this one hands each call on to the test's device.
class BorrowedPrintDevice : public PrintDevice {
public:
    explicit BorrowedPrintDevice(PrintDevice& device) : device_(device) {}
    DocumentStart BeginDocument(const std::string& name) override { return device_.BeginDocument(name); }
    void DrawText(int x, int y, const std::string& text, const PrintFont& font) override {
        device_.DrawText(x, y, text, font);
    }
    void EndDocument() override { device_.EndDocument(); }

private:
    PrintDevice& device_;
};

}  // namespace

// Null restores the system device factory.
void SetPrintDeviceForTests(PrintDevice* device) {
    if (device == nullptr) {
        Output().makePrintDevice = MakeSystemPrintDevice;
        return;
    }
    // Only the raw pointer is captured, so the device must outlive every job made from now on.
    Output().makePrintDevice = [device] { return std::make_unique<BorrowedPrintDevice>(*device); };
}
