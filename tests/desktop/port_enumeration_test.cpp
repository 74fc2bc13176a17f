/*
 * Checks how many FTDI devices the pinpad's D2XX handle reports and which descriptions it lists. A
 * fake library, named by TERMBRIDGE_D2XX_LIBRARY, takes each file in the FAKE_D2XX_DEVICES
 * directory as one device whose description is the file name. Count and list stay empty until
 * LoadD2xx has succeeded, and the list is capped at 63 entries.
 */
#include "port_enumeration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "devices/devices.h"
#include "host/host_parts.h"
#include "support/test_env.h"

namespace {

// FTDI devices of the fake D2XX library: one directory entry per device description.
class D2xxListTest : public ::testing::Test {
protected:
    // Each test gets its own device directory inside a fresh data directory, and both variables
    // are set before any test loads the library.
    void SetUp() override {
        devicesDir_ = dir_.File("ftdi");
        std::filesystem::create_directory(devicesDir_);
        setenv("FAKE_D2XX_DEVICES", devicesDir_.c_str(), 1);
        setenv("TERMBRIDGE_D2XX_LIBRARY", FAKE_D2XX_LIBRARY, 1);
    }

    void AddDevice(const std::string& description) { WriteWholeFile(devicesDir_ + "/" + description, ""); }

    TempDataDir dir_{ProgramKind::Desktop};
    std::string devicesDir_;
};

}  // namespace

// A device file exists, but LoadD2xx is never called, so the count is 0 and the list is empty.
TEST_F(D2xxListTest, NothingWithoutTheLibrary) {
    AddDevice("FT232R USB UART");
    EXPECT_EQ(CountD2xxDevices(PinpadD2xx()), 0);
    EXPECT_TRUE(ListD2xxDevices(PinpadD2xx()).empty());
}

TEST_F(D2xxListTest, ListsTheDescriptions) {
    AddDevice("Printer FT");
    AddDevice("FT232R USB UART");
    ASSERT_EQ(PinpadD2xx().LoadD2xx(), 0);
    EXPECT_EQ(CountD2xxDevices(PinpadD2xx()), 2);
    // Expected order is not the order the files were added in: "Printer FT" was written first and
    // comes second.
    EXPECT_EQ(ListD2xxDevices(PinpadD2xx()), (std::vector<std::string>{"FT232R USB UART", "Printer FT"}));
}

TEST_F(D2xxListTest, NoDeviceGivesAnEmptyList) {
    ASSERT_EQ(PinpadD2xx().LoadD2xx(), 0);
    EXPECT_EQ(CountD2xxDevices(PinpadD2xx()), 0);
    EXPECT_TRUE(ListD2xxDevices(PinpadD2xx()).empty());
}

// The library writes every device it finds; only the first 63 are offered.
TEST_F(D2xxListTest, MoreThan63DevicesAreCutTo63) {
    // Seventy devices named "Device 100" to "Device 169"; the list keeps the first 63, from
    // "Device 100" to "Device 162" (100 + 62).
    for (int i = 0; i < 70; ++i) AddDevice("Device " + std::to_string(100 + i));
    ASSERT_EQ(PinpadD2xx().LoadD2xx(), 0);
    const std::vector<std::string> devices = ListD2xxDevices(PinpadD2xx());
    ASSERT_EQ(devices.size(), 63u);
    EXPECT_EQ(devices.front(), "Device 100");
    EXPECT_EQ(devices.back(), "Device 162");
}
