/*
 * Loads the D2XX library at run time and binds each function named in kBindings into the device's
 * function table. Every device call then goes through CallOrMissing, so that an unbound function
 * yields kD2xxFunctionMissing, with a desktop message box for most of them, instead of a call
 * through a null pointer.
 */
#include "d2xx_device.h"

#include <string>
#include <type_traits>

#include "common/program.h"
#include "common/ui_hook.h"
#include "config/log.h"
#include "devices/d2xx_library.h"

namespace {

void ShowDesktopMessage(const std::string& text) {
    // Outside a desktop program the message is dropped.
    if (IsDesktopProgram()) Ui().ShowMessage(text, "Termbridge", MessageIcon::None);
}

// One instance per member pointer: converts the untyped symbol to that member's own function
// pointer type, so kBindings can hold every function as a name and a plain pointer.
template <auto Member>
void Store(D2xxFunctions& functions, void* symbol) {
    using Pointer = std::remove_reference_t<decltype(functions.*Member)>;
    functions.*Member = reinterpret_cast<Pointer>(symbol);
}

// An exported name and the Store that puts its address into the function table.
struct Binding {
    const char* name;
    void (*store)(D2xxFunctions&, void*);
};

// The binding order: FT_SetBaudRate and FT_SetDataCharacteristics come before FT_OpenEx, so
// they are there whenever a device could be opened.
constexpr Binding kBindings[] = {
    {"FT_Write", &Store<&D2xxFunctions::FT_Write>},
    {"FT_SetDataCharacteristics", &Store<&D2xxFunctions::FT_SetDataCharacteristics>},
    {"FT_SetBaudRate", &Store<&D2xxFunctions::FT_SetBaudRate>},
    {"FT_Read", &Store<&D2xxFunctions::FT_Read>},
    {"FT_Open", &Store<&D2xxFunctions::FT_Open>},
    {"FT_OpenEx", &Store<&D2xxFunctions::FT_OpenEx>},
    {"FT_ListDevices", &Store<&D2xxFunctions::FT_ListDevices>},
    {"FT_Close", &Store<&D2xxFunctions::FT_Close>},
    {"FT_ResetDevice", &Store<&D2xxFunctions::FT_ResetDevice>},
    {"FT_Purge", &Store<&D2xxFunctions::FT_Purge>},
    {"FT_SetTimeouts", &Store<&D2xxFunctions::FT_SetTimeouts>},
    {"FT_GetQueueStatus", &Store<&D2xxFunctions::FT_GetQueueStatus>},
};

// Calls the function when the library has it; otherwise the desktop says so and the caller
// gets kD2xxFunctionMissing. A null text means the function has no box of its own.
template <typename Function, typename... Args>
FT_STATUS CallOrMissing(Function function, const char* missingText, Args... args) {
    if (function == nullptr) {
        if (missingText != nullptr) ShowDesktopMessage(missingText);
        return kD2xxFunctionMissing;
    }
    return function(args...);
}

}  // namespace

int CD2xxDevice::LoadD2xx() {
    LogMessage("Loading Ftd2xx.dll");
    // Cleared first, so that a failed or partial load keeps no pointer from an earlier library.
    functions = D2xxFunctions{};
    library = OpenD2xxLibrary();
    if (library == nullptr) {
        // The described name is a Windows one; the administrator needs the file looked for here.
        LogMessage("D2XX library %s could not be loaded", D2xxLibraryFile());
        ShowDesktopMessage("Error: Can't Load ft8u245.dll");
        return -1;
    }
    // Stops at the first name the library lacks and returns -1; functions bound before it keep
    // their pointers, the later ones stay null.
    for (const Binding& binding : kBindings) {
        void* symbol = FindD2xxSymbol(library, binding.name);
        if (symbol == nullptr) {
            ShowDesktopMessage(std::string("Error: Can't Find ") + binding.name);
            return -1;
        }
        binding.store(functions, symbol);
    }
    return 0;
}

// The library takes a non-const pointer, hence the cast; on success FT_OpenEx writes the opened
// device into handle.
FT_STATUS CD2xxDevice::OpenEx(const char* description) {
    return CallOrMissing(functions.FT_OpenEx, "FT_OpenEx is not valid!",
                         const_cast<char*>(description), FT_OPEN_BY_DESCRIPTION, &handle);
}

FT_STATUS CD2xxDevice::Close() {
    const FT_STATUS status = CallOrMissing(functions.FT_Close, "FT_Close is not valid!", handle);
    // A closed handle is gone; closing it again would hand the library a dangling one.
    handle = nullptr;
    return status;
}

FT_STATUS CD2xxDevice::Read(void* buffer, FtDword count, FtDword& bytesRead) {
    // Zeroed first, so that a missing function or failed call reports no bytes read.
    bytesRead = 0;
    return CallOrMissing(functions.FT_Read, "FT_Read is not valid!", handle, buffer, count,
                         &bytesRead);
}

FT_STATUS CD2xxDevice::Write(const void* buffer, FtDword count, FtDword& bytesWritten) {
    // Zeroed first, so that a missing function or failed call reports no bytes written.
    bytesWritten = 0;
    return CallOrMissing(functions.FT_Write, "FT_Write is not valid!", handle,
                         const_cast<void*>(buffer), count, &bytesWritten);
}

FT_STATUS CD2xxDevice::SetBaudRate(std::uint32_t baudRate) {
    // No text of its own: a missing function returns kD2xxFunctionMissing without a message box.
    return CallOrMissing(functions.FT_SetBaudRate, nullptr, handle, baudRate);
}

FT_STATUS CD2xxDevice::SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                              std::uint8_t parity) {
    return CallOrMissing(functions.FT_SetDataCharacteristics, nullptr, handle, wordLength,
                         stopBits, parity);
}

FT_STATUS CD2xxDevice::ResetDevice() {
    return CallOrMissing(functions.FT_ResetDevice, "FT_ResetDevice is not valid!", handle);
}

FT_STATUS CD2xxDevice::Purge(std::uint32_t mask) {
    return CallOrMissing(functions.FT_Purge, "FT_Purge is not valid!", handle, mask);
}

FT_STATUS CD2xxDevice::SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) {
    return CallOrMissing(functions.FT_SetTimeouts, "FT_SetTimeouts is not valid!", handle, readMs,
                         writeMs);
}

FT_STATUS CD2xxDevice::ListDevices(void* arg1, void* arg2, FtDword flags) {
    // Takes no handle, so it works before any device is opened.
    return CallOrMissing(functions.FT_ListDevices, "FT_ListDevices is not valid!", arg1, arg2,
                         flags);
}
