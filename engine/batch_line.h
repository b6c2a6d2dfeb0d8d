#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text_encoding.h"

namespace tolvin {

class StopSignal;

// A batch line taken apart: the program, its arguments and the file that receives stdout.
struct BatchCommand {
    std::string Program;
    std::vector<std::string> Arguments;
    std::string StdoutFile;  // empty when the line has no ">" redirection
};

// Splits one line into words: a word is either a run of non-blank characters or a text in
// double quotes (the quotes are dropped); a lone ">" makes the next word the stdout file.
// Nothing else is special: no variables, no wildcards, no escapes. Returns nothing for a
// line it cannot take apart unambiguously (an unterminated quote, a quote inside a word,
// a ">" without a file).
std::optional<BatchCommand> ParseBatchLine(std::string_view line);

// True when text can stand inside a double-quoted word of a batch line and survive the
// locale's charset unchanged: no double quote, no control character, nothing the charset
// cannot hold.
bool CanPassLiterally(std::string_view text, const std::string& charset);

// Writes command as the batch file's single line (in charset, then CR LF) and runs it with
// the project's own runner in workingFolder. Nothing runs when the file cannot be written or
// the line does not come back unchanged through the charset and the parser. True when the
// program was started.
bool RunBatchLine(const std::string& batchFile, const std::string& command,
                  const std::string& workingFolder, StopSignal* stop = nullptr,
                  const std::string& charset = LocaleCharset());

}  // namespace tolvin
