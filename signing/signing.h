// What a vendor does to sign a release, for nelvo-sign and the demos: make a key, write the
// manifest and its signature into an update folder, check a folder as the updaters will.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/update_manifest.h"
#include "engine/update_verification.h"

namespace nelvo::signing {

// Makes an Ed25519 key pair, writes the secret key to `keyFile` (created, mode 0600; an
// existing file is never replaced) and returns the public key in standard base64.
// Throws std::runtime_error.
std::string generateKey(const std::filesystem::path& keyFile);

// The public key (standard base64) of the secret key in `keyFile`. Throws std::runtime_error.
std::string publicKeyOf(const std::filesystem::path& keyFile);

// The current UTC time as a release time ("YYYY-MM-DDTHH:MM:SSZ").
std::string releaseTimeNow();

// Writes nelvo-update.manifest (release `release`, one line per file of `folder` that the pass
// would apply, by name) and nelvo-update.manifest.sig, signed with the key in `keyFile`, into
// `folder`, replacing earlier ones. Returns the manifest written. Throws std::runtime_error
// (a bad release time, a file that cannot be read, a name that cannot be listed).
UpdateManifest signFolder(const std::filesystem::path& keyFile, const std::filesystem::path& folder,
                          const std::string& release);

// The standard base64 of the Ed25519 signature of `bytes` with the key in `keyFile`: what
// nelvo-update.manifest.sig holds for a manifest of those bytes.
std::string signatureOf(const std::filesystem::path& keyFile, std::string_view bytes);

// Checks `folder` as an updater with UpdatePublicKey=`publicKeys` would, without a record of an
// earlier release. Throws std::runtime_error when `publicKeys` holds no valid key.
SignedUpdateCheck verifyFolder(std::string_view publicKeys, const std::filesystem::path& folder);

}  // namespace nelvo::signing
