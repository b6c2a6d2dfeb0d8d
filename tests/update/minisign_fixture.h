#pragma once

// Key pairs and signatures made by the real minisign program, for the tests of downloaded
// builds.

#include <fstream>
#include <string>
#include <vector>

#include "engine/os/process_runner.h"

namespace tolvin::testing {

struct MinisignKeyPair {
    std::string PublicKeyLine;  // the base64 line, as the UpdatePublicKey setting holds it
    std::string SecretKeyFile;
};

// A key pair without a password, written as folder + name + ".pub" / ".key". The key line
// is empty when minisign failed.
inline MinisignKeyPair MakeMinisignKeyPair(const std::string& folder, const std::string& name) {
    const std::string publicFile = folder + name + ".pub";
    const std::string secretFile = folder + name + ".key";
    if (!RunAndWait({"minisign", {"-G", "-W", "-p", publicFile, "-s", secretFile}, {}, {}})
             .Succeeded()) {
        return {};
    }
    std::ifstream in(publicFile);
    std::string comment, keyLine;
    std::getline(in, comment);
    std::getline(in, keyLine);
    return {keyLine, secretFile};
}

// The trusted comment the publisher signs build 111 with.
inline const std::string kBuild111Comment = "tolvin 111";

// Signs file into file + ".minisig" (prehashed, or the legacy form) with the given trusted
// comment. False when it failed.
inline bool MinisignSign(const MinisignKeyPair& key, const std::string& file, bool legacy = false,
                         const std::string& trustedComment = kBuild111Comment) {
    std::vector<std::string> arguments{"-S", "-W",           "-s", key.SecretKeyFile,
                                       "-t", trustedComment, "-m", file};
    if (legacy) arguments.push_back("-l");
    return RunAndWait({"minisign", arguments, {}, {}}).Succeeded();
}

}  // namespace tolvin::testing
