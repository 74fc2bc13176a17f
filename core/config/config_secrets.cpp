/*
 * Replaces the stored SMS password with the placeholder when settings go out, and restores it when
 * a block comes back still holding the placeholder text.
 */
#include "config_secrets.h"

#include <cstring>

#include "common/fixed_field.h"

bool IsSecretConfigKey(const std::string& name) { return name == "GSM_PASSWORD"; }

HostConfig WithSecretsHidden(HostConfig config) {
    if (config.gsmPassword[0] != '\0') CopyToField(config.gsmPassword, sizeof config.gsmPassword, kSecretPlaceholder);
    return config;
}

bool HoldsSecretPlaceholder(const HostConfig& config) {
    return FieldText(config.gsmPassword, sizeof config.gsmPassword) == kSecretPlaceholder;
}

void KeepStoredSecrets(HostConfig& incoming, const HostConfig& stored) {
    if (!HoldsSecretPlaceholder(incoming)) return;
    // Copies the whole field, including the zeros after the text, so the result equals the stored
    // field byte for byte.
    std::memcpy(incoming.gsmPassword, stored.gsmPassword, sizeof incoming.gsmPassword);
}
