#pragma once

// For targets whose code reads a file, not bytes in memory: each input is written to a file of
// its own in a private folder, made once and removed with everything named in it at exit.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvin::fuzz {

// Makes the private folder in TMPDIR (else /tmp), named after prefix. With maxFileBytes, no
// file the process writes can grow past it: the write that would fails (SIGXFSZ is ignored),
// so no input fills the disk even if the code's own bound were not kept.
void MakeInputFolder(const std::string& prefix, std::uint64_t maxFileBytes = 0);

// The path of name in the folder; the file is removed at exit if it is there.
std::string InFolder(const std::string& name);

// Writes the input to the folder's file name and returns its path; aborts when it cannot.
std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size);

}  // namespace tolvin::fuzz
