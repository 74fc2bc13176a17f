#pragma once
// What the test helpers need of the system, one implementation per platform.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/tcp_socket.h"

// A new directory under the system's temporary one, for this process alone; throws on failure.
std::string MakePrivateTempDirectory();
// Makes this process's machine settings name directory as the data directory (USERDIR).
void NameDataDirectory(const std::string& directory);
// One more of this process's machine settings beside USERDIR, or one taken away again.
void SetMachineSetting(const std::string& name, const std::string& value);
void RemoveMachineSetting(const std::string& name);

// This process's environment, as the code under test reads it with getenv.
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

// Whether the socket has something to read (bytes, a connection, a closed peer) within the wait.
bool WaitReadable(SocketHandle socket, std::chrono::milliseconds wait);
// The local port the socket is bound to; 0 when unknown.
std::uint16_t BoundPort(SocketHandle socket);
// The receive wait set on the socket, and the bytes waiting in its receive queue.
std::chrono::milliseconds ReceiveWaitOf(SocketHandle socket);
int QueuedBytes(SocketHandle socket);

// A socket that will be bound to a local address and port 0 takes its port at the connect,
// where the system can do so, not from the pool free listening ports are drawn from.
void LeavePortToConnect(SocketHandle socket);

// Mounts a file system of the given size at the directory, so that a test can fill it; empty
// when done, else why it cannot be done here.
std::string MountSmallFileSystem(const std::string& directory, std::size_t bytes);
void UnmountFileSystem(const std::string& directory);
// Puts the file source in target's place (made when missing) as a file of its own, not a link,
// which the host would refuse; empty when done, else why not. UnmountFileSystem(target) undoes it.
std::string BindFile(const std::string& source, const std::string& target);
// Makes the file system mounted at the directory read-only; empty when done, else why not.
std::string MakeFileSystemReadOnly(const std::string& directory);

// Whether only the owner of the file or directory may use it (beside the system and its
// administrators), as far as the system's modes or access lists say.
bool IsForOwnerOnly(const std::string& path);
