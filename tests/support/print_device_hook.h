#pragma once
// Print jobs of the running host go to a device of the test instead of the default printer.

#include "output/print_device.h"

// Every job from now on draws on the device, which the test keeps; nullptr restores the
// default printer. Set before a job starts.
void SetPrintDeviceForTests(PrintDevice* device);
