#pragma once
// The core's hooks for tests. They are defined next to the state they reach, but only tests
// may call them, so the production headers do not offer them.

class PrintDevice;

// Jobs go to this device instead of the default printer; nullptr restores the printer.
void SetPrintDeviceForTests(PrintDevice* device);
void ResetLastTicketForTests();
// Closes every socket the relay still holds and forgets them.
void ResetRelayForTests();
void ResetPrinterStatusForTests();
// The transaction hand-over back to its start state.
void ResetTransactionState();
