#include "serial_port_path.h"

// The device namespace reaches every port, COM10 and above included.
std::string SerialPortPath(int port) { return "\\\\.\\COM" + std::to_string(port); }
