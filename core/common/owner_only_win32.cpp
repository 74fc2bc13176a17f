#include "owner_only_win32.h"

#include <sddl.h>

namespace {

// P: protected, the directory's inheritable entries do not apply. SY system, BA administrators,
// OW the owner; a directory passes the same entries on to what is made in it (OICI).
constexpr const char* kFileRights = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)";
constexpr const char* kDirectoryRights = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)";

}  // namespace

OwnerOnlyAccess::OwnerOnlyAccess(Kind kind) {
    const char* rights = kind == Kind::File ? kFileRights : kDirectoryRights;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(rights, SDDL_REVISION_1, &descriptor_, nullptr)) {
        descriptor_ = nullptr;
        return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

OwnerOnlyAccess::~OwnerOnlyAccess() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
}
