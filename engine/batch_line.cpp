/*
 * Writes a command to a batch file and runs it without a shell: the line is split into words here
 * and the program is started directly. Before anything starts, the command must survive the
 * charset round trip and parse without ambiguity. Callers can test a path with CanPassLiterally
 * before putting it between quotes in a command.
 */
#include "engine/batch_line.h"

#include <cstdio>

#include "engine/process_runner.h"
#include "engine/text_encoding.h"

namespace tolvin {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

struct Word {
    std::string Text;
    bool Quoted;
};

std::optional<std::vector<Word>> SplitWords(std::string_view line) {
    std::vector<Word> words;
    size_t i = 0;
    while (i < line.size()) {
        if (IsBlank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '"') {
            auto close = line.find('"', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            // A quoted word must end at a blank or the line's end: "a"b is ambiguous.
            if (close + 1 < line.size() && !IsBlank(line[close + 1])) return std::nullopt;
            // The Quoted mark outlives the dropped quotes, so that ParseBatchLine can tell a file
            // named ">" from a redirection.
            words.push_back({std::string(line.substr(i + 1, close - i - 1)), true});
            i = close + 1;
            continue;
        }
        size_t end = i;
        while (end < line.size() && !IsBlank(line[end])) {
            if (line[end] == '"') return std::nullopt;
            ++end;
        }
        words.push_back({std::string(line.substr(i, end - i)), false});
        i = end;
    }
    return words;
}

bool WriteBatchFile(const std::string& batchFile, const std::string& bytes) {
    std::FILE* file = std::fopen(batchFile.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also reports errors of buffered bytes written only now.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace

std::optional<BatchCommand> ParseBatchLine(std::string_view line) {
    auto words = SplitWords(line);
    if (!words || words->empty()) return std::nullopt;
    BatchCommand command;
    command.Program = words->front().Text;
    for (size_t i = 1; i < words->size(); ++i) {
        const Word& word = (*words)[i];
        // Only a word that is nothing but ">" redirects; "a>b" is one word and stays an argument.
        if (!word.Quoted && word.Text == ">") {
            // Exactly one word must follow. In "7za l > out.txt" the sign is word 2 of 4, and 3
            // equals 4 - 1; with the sign last, or with two words after it, the line is refused.
            if (i + 1 != words->size() - 1 || !command.StdoutFile.empty()) return std::nullopt;
            command.StdoutFile = (*words)[i + 1].Text;
            break;
        }
        command.Arguments.push_back(word.Text);
    }
    if (command.Program.empty()) return std::nullopt;
    return command;
}

bool CanPassLiterally(std::string_view text, const std::string& charset) {
    for (char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
        // negative and pass for control characters.
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return ToUtf8(FromUtf8(text, charset), charset) == text;
}

bool RunBatchLine(const std::string& batchFile, const std::string& command,
                  const std::string& workingFolder, StopSignal* stop, const std::string& charset) {
    const std::string bytes = FromUtf8(command, charset);
    // The file is written before the checks below, so it can exist although nothing ran; removing
    // it is left to the caller.
    if (!WriteBatchFile(batchFile, bytes + "\r\n")) return false;
    // What runs is what the file says, read back through the same charset; a line that
    // does not survive that unchanged is not run at all.
    if (ToUtf8(bytes, charset) != command) return false;
    auto parsed = ParseBatchLine(command);
    if (!parsed) return false;
    RunRequest request;
    request.Program = parsed->Program;
    request.Arguments = parsed->Arguments;
    request.StdoutFile = parsed->StdoutFile;
    request.WorkingFolder = workingFolder;
    request.Stop = stop;
    return RunAndWait(request).Started;
}

}  // namespace tolvin
