/*
 * Verifies minisign signatures of files and checks which build a signature was made for. The key
 * line and the signature file are decoded into fixed-size records, the key ids are compared, and
 * then the file is read to form the signed message. Two signature checks follow, one over that
 * message and one over the signature joined with its comment. Only after both is the comment
 * handed out, and the build check relies on that order. Each failure along the way ends in an
 * empty optional or false.
 */
#include "update/signature.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "update/update_config.h"

namespace tolvin {

namespace {

constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
// A .minisig file is four short lines; anything much larger is not one.
constexpr std::size_t kMaxSignatureFileBytes = 16 * 1024;
constexpr std::size_t kReadPieceBytes = 64 * 1024;

using KeyId = std::array<unsigned char, kKeyIdBytes>;

// Decoded from 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
struct PublicKey {
    KeyId Id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> Key{};
};

// Gathers both decoded signatures; the first one's line holds 2 + 8 + 64 = 74 bytes, the global
// one's just 64.
struct Signature {
    bool Prehashed = false;
    KeyId Id{};
    std::array<unsigned char, crypto_sign_BYTES> FileSignature{};
    std::string TrustedComment;  // the text after "trusted comment: "
    std::array<unsigned char, crypto_sign_BYTES> GlobalSignature{};
};

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Strict decoding: empty text, a foreign character or anything after the base64 gives nullopt.
// Blanks are not skipped either, so callers trim the line first.
std::optional<std::vector<unsigned char>> DecodeBase64(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Base64 text is longer than the bytes it encodes, so its own length is always enough room.
    std::vector<unsigned char> bytes(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports success even when it stops early; comparing end with
    // the end of the text is what rejects trailing characters.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

std::optional<PublicKey> ParsePublicKey(const std::string& keyLine) {
    const auto bytes = DecodeBase64(Trim(keyLine));
    // The size is checked before the first two bytes are looked at, so the indexing and the copies
    // below stay in range.
    if (!bytes || bytes->size() != kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
        (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::nullopt;
    }
    PublicKey key;
    std::copy_n(bytes->begin() + kAlgorithmBytes, kKeyIdBytes, key.Id.begin());
    std::copy_n(bytes->begin() + kAlgorithmBytes + kKeyIdBytes, key.Key.size(), key.Key.begin());
    return key;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Asks for one byte more than allowed: a file of exactly 16384 bytes passes, while a longer
    // one yields 16385 and is refused without being read further.
    std::string content(kMaxSignatureFileBytes + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A short file sets the stream's fail state, so the byte count is used here instead of the
    // stream's state.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > kMaxSignatureFileBytes) return std::nullopt;
    content.resize(got);
    return content;
}

std::optional<Signature> ParseSignatureFile(const std::string& content) {
    std::istringstream in(content);
    std::string untrustedComment, signatureLine, trustedCommentLine, globalLine;
    // The first line is read only to step past it, as no signature covers it; lines after the
    // fourth are ignored.
    if (!std::getline(in, untrustedComment) || !std::getline(in, signatureLine) ||
        !std::getline(in, trustedCommentLine) || !std::getline(in, globalLine)) {
        return std::nullopt;
    }
    static constexpr std::string_view kTrustedPrefix = "trusted comment: ";
    // getline leaves the carriage return of a CRLF file in place, and it would become part of the
    // signed comment. Only that one character is cut: trimming blanks as well would change the
    // bytes the global signature covers.
    if (!trustedCommentLine.empty() && trustedCommentLine.back() == '\r') {
        trustedCommentLine.pop_back();
    }
    if (trustedCommentLine.compare(0, kTrustedPrefix.size(), kTrustedPrefix) != 0) {
        return std::nullopt;
    }

    const auto signatureBytes = DecodeBase64(Trim(signatureLine));
    if (!signatureBytes ||
        signatureBytes->size() != kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES) {
        return std::nullopt;
    }
    Signature signature;
    const unsigned char first = (*signatureBytes)[0];
    const unsigned char second = (*signatureBytes)[1];
    if (first != 'E' || (second != 'd' && second != 'D')) return std::nullopt;
    // "Ed" marks a signature over the file itself, "ED" one over its hash.
    signature.Prehashed = second == 'D';
    std::copy_n(signatureBytes->begin() + kAlgorithmBytes, kKeyIdBytes, signature.Id.begin());
    std::copy_n(signatureBytes->begin() + kAlgorithmBytes + kKeyIdBytes, crypto_sign_BYTES,
                signature.FileSignature.begin());
    signature.TrustedComment = trustedCommentLine.substr(kTrustedPrefix.size());

    const auto globalBytes = DecodeBase64(Trim(globalLine));
    if (!globalBytes || globalBytes->size() != crypto_sign_BYTES) return std::nullopt;
    std::copy_n(globalBytes->begin(), crypto_sign_BYTES, signature.GlobalSignature.begin());
    return signature;
}

// The message the file signature covers: the BLAKE2b-512 hash of the file when prehashed,
// else the whole file.
std::optional<std::vector<unsigned char>> SignedMessage(const std::string& filePath,
                                                        bool prehashed) {
    std::ifstream in(filePath, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<unsigned char> piece(kReadPieceBytes);
    auto readPiece = [&]() {
        in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        return static_cast<std::size_t>(in.gcount());
    };
    if (prehashed) {
        crypto_generichash_state state;
        // No key and the full 64-byte output: the signer hashed this way, and any other setting
        // gives a different message.
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        // The last piece is usually short and sets the fail state, yet its bytes count. A file of
        // 100 KiB arrives as 64 KiB, 36 KiB and then 0, which ends the loop.
        for (std::size_t got = readPiece(); got > 0; got = readPiece()) {
            crypto_generichash_update(&state, piece.data(), got);
        }
        // Reaching the end is normal; a read error is not, and would otherwise leave a hash of
        // only part of the file.
        if (in.bad()) return std::nullopt;
        std::vector<unsigned char> hash(crypto_generichash_BYTES_MAX);
        crypto_generichash_final(&state, hash.data(), hash.size());
        return hash;
    }
    // The pure form needs the whole message in one buffer, so memory use grows with the file.
    std::vector<unsigned char> whole;
    for (std::size_t got = readPiece(); got > 0; got = readPiece()) {
        whole.insert(whole.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    }
    if (in.bad()) return std::nullopt;
    return whole;
}

}  // namespace

std::optional<std::string> VerifiedTrustedComment(const std::string& filePath,
                                                  const std::string& signatureFile,
                                                  const std::string& publicKey) {
    // Returns 1 when already initialised, so only a negative value is a failure and repeated calls
    // are fine.
    if (sodium_init() < 0) return std::nullopt;
    const auto key = ParsePublicKey(publicKey);
    if (!key) return std::nullopt;
    const auto content = ReadSmallFile(signatureFile);
    if (!content) return std::nullopt;
    const auto signature = ParseSignatureFile(*content);
    // The id only tells whether this key belongs to the signature and proves nothing by itself;
    // comparing it first spares reading the file for a mismatch.
    if (!signature || signature->Id != key->Id) return std::nullopt;

    const auto message = SignedMessage(filePath, signature->Prehashed);
    if (!message || crypto_sign_verify_detached(signature->FileSignature.data(), message->data(),
                                                message->size(), key->Key.data()) != 0) {
        return std::nullopt;
    }

    // The trusted comment is bound to the file signature; a swapped comment must not pass.
    std::vector<unsigned char> global(signature->FileSignature.begin(),
                                      signature->FileSignature.end());
    // The signed bytes are the 64 raw signature bytes followed by the comment without its "trusted
    // comment: " prefix.
    global.insert(global.end(), signature->TrustedComment.begin(), signature->TrustedComment.end());
    if (crypto_sign_verify_detached(signature->GlobalSignature.data(), global.data(), global.size(),
                                    key->Key.data()) != 0) {
        return std::nullopt;
    }
    return signature->TrustedComment;
}

bool VerifyMinisignSignature(const std::string& filePath, const std::string& signatureFile,
                             const std::string& publicKey) {
    return VerifiedTrustedComment(filePath, signatureFile, publicKey).has_value();
}

bool TrustedCommentNamesBuild(std::string_view trustedComment, int offeredVersion) {
    const std::string expected =
        std::string(build_info::kProgramName) + " " + std::to_string(offeredVersion);
    if (trustedComment.substr(0, expected.size()) != expected) return false;
    // The character after the number must be a blank: for version 12, a comment going on as "12
    // beta" passes, but "123" does not. The index is in range, since the prefix matched and the
    // sizes differ.
    return trustedComment.size() == expected.size() || trustedComment[expected.size()] == ' ';
}

bool VerifyBuildSignature(const std::string& filePath, const std::string& signatureFile,
                          const std::string& publicKey, int offeredVersion) {
    const auto comment = VerifiedTrustedComment(filePath, signatureFile, publicKey);
    return comment && TrustedCommentNamesBuild(*comment, offeredVersion);
}

}  // namespace tolvin
