#pragma once
// The handle the service manager gave the running service; null when the service runs in a
// console, where there is nobody to report the status to.

#include <windows.h>

void SetServiceStatusHandle(SERVICE_STATUS_HANDLE handle);
SERVICE_STATUS_HANDLE ServiceStatusHandle();
