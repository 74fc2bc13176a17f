#pragma once
// Access rights for what the program makes to hold secrets and paid results (the configuration
// with the SMS password, the journal) and for the directories it makes for them: the system,
// the administrators and the object's owner, nothing inherited from above. The Windows twin of
// the POSIX build's 0600 and 0700.

#include <windows.h>

class OwnerOnlyAccess {
public:
    enum class Kind { File, Directory };
    explicit OwnerOnlyAccess(Kind kind);
    ~OwnerOnlyAccess();
    OwnerOnlyAccess(const OwnerOnlyAccess&) = delete;
    OwnerOnlyAccess& operator=(const OwnerOnlyAccess&) = delete;

    // For CreateFile and CreateDirectory; nullptr only when the system had no memory for the
    // descriptor, and then the object takes the rights of the directory above.
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};
