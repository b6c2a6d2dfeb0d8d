/*
 * Runs the minisign verification functions against keys and signatures made on the spot in a
 * temporary folder. The parameterized fixture signs a 200 KiB file once in the prehashed and once
 * in the legacy form, and its tests then alter the file, the signature or the key and expect a
 * refusal. The rule for the trusted comment is first checked on plain strings, then together with
 * a real signature. A last fixture feeds broken signature files and unusable keys to the same
 * check.
 */
#include "update/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/update/minisign_fixture.h"

namespace tolvin {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using KeyPair = testing::MinisignKeyPair;

// A fatal assertion needs a function returning void, so this one only records the failure and
// still hands back the key pair, perhaps with an empty public key.
KeyPair MakeKeyPair(const TempDir& dir, const std::string& name) {
    KeyPair key = testing::MakeMinisignKeyPair(dir.Path(), name);
    EXPECT_FALSE(key.PublicKeyLine.empty()) << "minisign -G failed";
    return key;
}

// A failed ASSERT leaves only this function; the calling test runs on and fails again at its own
// expectations.
void Sign(const KeyPair& key, const std::string& file, bool legacy) {
    ASSERT_TRUE(testing::MinisignSign(key, file, legacy)) << "minisign -S failed";
}

// The parameter is true for the legacy form and false for the prehashed one. The leading colons
// are needed because a plain testing inside this namespace means the project's own helpers.
class SignatureTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        key_ = MakeKeyPair(dir_, "trusted");
        file_ = dir_.File("tolvin_new");
        // More than one read piece, so the prehashed form is hashed in several steps.
        std::string content(200 * 1024, '\0');
        // Since 7 and 256 share no factor, the bytes pass through all 256 values before repeating:
        // index 37 gives 259, stored as 3.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
        WriteFile(file_, content);
        Sign(key_, file_, Legacy());
    }
    bool Legacy() const { return GetParam(); }
    std::string SignatureFile() const { return file_ + ".minisig"; }

    TempDir dir_;
    KeyPair key_;
    std::string file_;
};

TEST_P(SignatureTest, AcceptsTheSignedFileWithTheTrustedKey) {
    EXPECT_TRUE(VerifyMinisignSignature(file_, SignatureFile(), key_.PublicKeyLine));
    // The key as a setting may carry blanks around it.
    EXPECT_TRUE(VerifyMinisignSignature(file_, SignatureFile(), " " + key_.PublicKeyLine + "\n"));
}

TEST_P(SignatureTest, RejectsAChangedFile) {
    std::string content = ReadFile(file_);
    // Flips the lowest bit of byte 102400, turning 0 into 1. The size stays 204800, so only the
    // content can give the change away.
    content[content.size() / 2] = static_cast<char>(content[content.size() / 2] ^ 1);
    WriteFile(file_, content);
    EXPECT_FALSE(VerifyMinisignSignature(file_, SignatureFile(), key_.PublicKeyLine));
}

TEST_P(SignatureTest, RejectsAFileWithBytesAppended) {
    // The signed bytes remain an intact prefix, so a check that stopped at the signed length would
    // miss this.
    WriteFile(file_, ReadFile(file_) + "x");
    EXPECT_FALSE(VerifyMinisignSignature(file_, SignatureFile(), key_.PublicKeyLine));
}

TEST_P(SignatureTest, RejectsASignatureByAnotherKey) {
    const KeyPair other = MakeKeyPair(dir_, "other");
    EXPECT_FALSE(VerifyMinisignSignature(file_, SignatureFile(), other.PublicKeyLine));
    // Now the other way round: the signature file is written anew by the other key, and the
    // trusted key must refuse it.
    Sign(other, file_, Legacy());
    EXPECT_FALSE(VerifyMinisignSignature(file_, SignatureFile(), key_.PublicKeyLine));
}

TEST_P(SignatureTest, IgnoresTheUntrustedCommentButNotTheTrustedOne) {
    std::string signature = ReadFile(SignatureFile());
    // Keeps everything from the first line break on, so only the text of the first line differs.
    WriteFile(SignatureFile(),
              "untrusted comment: anything at all" + signature.substr(signature.find('\n')));
    EXPECT_TRUE(VerifyMinisignSignature(file_, SignatureFile(), key_.PublicKeyLine));

    signature = ReadFile(SignatureFile());
    // The line break belongs to the prefix because "untrusted comment: " contains "trusted
    // comment: " too, and a search without it would stop in the first line.
    const std::string prefix = "\ntrusted comment: ";
    const std::size_t at = signature.find(prefix);
    // Without this stop, npos plus the prefix's 18 characters would wrap around to 17 and the
    // insertion would land in the untrusted line.
    ASSERT_NE(at, std::string::npos);
    // Both signatures in the file stay as they were; the refusal comes from the global signature,
    // which covers the trusted comment.
    signature.insert(at + prefix.size(), "forged ");
    WriteFile(SignatureFile(), signature);
    EXPECT_FALSE(VerifyMinisignSignature(file_, SignatureFile(), key_.PublicKeyLine));
}

INSTANTIATE_TEST_SUITE_P(PrehashedAndLegacy, SignatureTest, ::testing::Values(false, true),
                         [](const auto& testParam) {
                             return testParam.param ? "Legacy" : "Prehashed";
                         });

// The accepted form is the exact name, one space, the number in plain decimal, and then either the
// end or another space.
TEST(TrustedCommentTest, NamesOnlyThisProgramAtTheOfferedVersion) {
    struct Case {
        std::string Comment;
        bool Accepted;
    };
    const std::vector<Case> cases{
        {"tolvin 111", true},
        {"tolvin 111 linux-x86_64", true},
        {"tolvin 111 ", true},
        {"tolvin 100", false},   // an older signed build served as the newer one
        {"tolvin 1110", false},  // another version that merely starts alike
        {"tolvin 111x", false},
        {"tolvin 0111", false},  // the decimal number as written, nothing else
        {"tolvin  111", false},
        {"tolvin\t111", false},
        {"Tolvin 111", false},
        {"othertool 111", false},  // another program by the same publisher
        {"xtolvin 111", false},
        {"tolvin", false},
        {"", false},
        {"timestamp:1700000000\tfile:tolvin\thashed", false},  // minisign's default comment
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrustedCommentNamesBuild(c.Comment, 111), c.Accepted) << c.Comment;
    }
    EXPECT_TRUE(TrustedCommentNamesBuild("tolvin 2147483647", 2147483647));
}

// The whole check with the real minisign: the key, the file and the trusted comment together.
TEST(BuildSignatureTest, TakesOnlyASignatureNamingTheOfferedBuild) {
    TempDir dir;
    const KeyPair key = MakeKeyPair(dir, "trusted");
    const std::string file = dir.File("tolvin_new");
    WriteFile(file, "#!/bin/sh\necho new build\n");
    struct Case {
        std::string Comment;
        bool Accepted;
    };
    for (const Case& c : std::vector<Case>{{"tolvin 111", true},
                                           {"tolvin 111 linux-x86_64", true},
                                           {"tolvin 100", false},
                                           {"othertool 111", false}}) {
        ASSERT_TRUE(testing::MinisignSign(key, file, false, c.Comment));
        // The signature is valid in every round, so where the build check below refuses, the
        // comment alone is the reason.
        EXPECT_TRUE(VerifyMinisignSignature(file, file + ".minisig", key.PublicKeyLine));
        EXPECT_EQ(VerifiedTrustedComment(file, file + ".minisig", key.PublicKeyLine), c.Comment);
        EXPECT_EQ(VerifyBuildSignature(file, file + ".minisig", key.PublicKeyLine, 111), c.Accepted)
            << c.Comment;
    }
    // The right comment does not make up for another signer.
    const KeyPair other = MakeKeyPair(dir, "other");
    ASSERT_TRUE(testing::MinisignSign(other, file, false, "tolvin 111"));
    EXPECT_FALSE(VerifyBuildSignature(file, file + ".minisig", key.PublicKeyLine, 111));
}

// Signs one small file in the prehashed form and keeps the signature's text in good_, from which a
// test can cut damaged variants.
class BrokenSignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = MakeKeyPair(dir_, "trusted");
        file_ = dir_.File("App_new.exe");
        WriteFile(file_, "#!/bin/sh\necho new build\n");
        Sign(key_, file_, false);
        good_ = ReadFile(file_ + ".minisig");
    }

    TempDir dir_;
    KeyPair key_;
    std::string file_;
    std::string good_;
};

TEST_F(BrokenSignatureTest, RejectsMissingOrMalformedSignatureFiles) {
    // The damaged texts go to a file of their own, each replacing the one before, with the signed
    // file and key left valid.
    const std::string signature = dir_.File("check.minisig");
    EXPECT_FALSE(VerifyMinisignSignature(file_, dir_.File("missing.minisig"), key_.PublicKeyLine));

    const std::vector<std::string> malformed{
        "",
        "garbage",
        "untrusted comment: x\nnot base64 !!\ntrusted comment: y\nAAAA\n",
        good_.substr(0, good_.find("trusted comment")),  // global signature lines missing
        std::string(1024 * 1024, 'A'),                   // far too large to be a signature
    };
    for (const std::string& text : malformed) {
        WriteFile(signature, text);
        EXPECT_FALSE(VerifyMinisignSignature(file_, signature, key_.PublicKeyLine))
            << "accepted: " << text.substr(0, 80);
    }
}

TEST_F(BrokenSignatureTest, RejectsAMissingFileOrAnUnusableKey) {
    const std::string signature = file_ + ".minisig";
    EXPECT_FALSE(VerifyMinisignSignature(dir_.File("absent"), signature, key_.PublicKeyLine));
    // Four base64 characters carry three bytes, so the shortened key can still be decodable text
    // and must be refused for its length.
    for (const std::string& key : {std::string(), std::string("RWQ"), std::string("not a key"),
                                   key_.PublicKeyLine.substr(0, key_.PublicKeyLine.size() - 4)}) {
        EXPECT_FALSE(VerifyMinisignSignature(file_, signature, key)) << "key: " << key;
    }
}

}  // namespace
}  // namespace tolvin
