#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// Checks a minisign signature (Ed25519, pure or prehashed with BLAKE2b-512) of a stored file.
// publicKey is the base64 key line of a minisign .pub file, as "minisign -P" takes it;
// signatureFile is the .minisig file. True only when the key ids match, the signature over
// the file verifies and the global signature over the signature and its trusted comment
// verifies, too. Any unreadable or malformed input gives false.
bool VerifyMinisignSignature(const std::string& filePath, const std::string& signatureFile,
                             const std::string& publicKey);

// The same check; on success the trusted comment, which the global signature vouches for.
std::optional<std::string> VerifiedTrustedComment(const std::string& filePath,
                                                  const std::string& signatureFile,
                                                  const std::string& publicKey);

// A valid signature only says who signed a file, not which file it was meant to be: an old
// signed build, or another signed program, would pass as well. The publisher therefore signs
// each build with the trusted comment "tolvin <Version>" (optionally followed by a blank and
// anything else), and only the build of the offered Version is taken.
bool TrustedCommentNamesBuild(std::string_view trustedComment, int offeredVersion);

// VerifiedTrustedComment and TrustedCommentNamesBuild together.
bool VerifyBuildSignature(const std::string& filePath, const std::string& signatureFile,
                          const std::string& publicKey, int offeredVersion);

}  // namespace tolvin
