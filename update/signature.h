#pragma once

#include <string>

namespace tolvin {

// Checks a minisign signature (Ed25519, pure or prehashed with BLAKE2b-512) of a stored file.
// publicKey is the base64 key line of a minisign .pub file, as "minisign -P" takes it;
// signatureFile is the .minisig file. True only when the key ids match, the signature over
// the file verifies and the global signature over the signature and its trusted comment
// verifies, too. Any unreadable or malformed input gives false.
bool VerifyMinisignSignature(const std::string& filePath, const std::string& signatureFile,
                             const std::string& publicKey);

}  // namespace tolvin
