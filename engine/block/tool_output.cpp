/*
 * Runs a program with its stdout sent to a temporary file, reads that back up to a limit, and
 * picks entry paths out of an archiver's listing. ListEntryPaths ties the two halves together: it
 * runs the archiver through RunForOutput and hands the text to ParseTechnicalListing only when the
 * run succeeded and nothing was cut off.
 */
#include "engine/block/tool_output.h"

#include <fstream>
#include <sstream>

#include "engine/file_ops.h"

namespace tolvin::block {

ToolOutput RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& workFolder, StopSignal* stop, size_t maxBytes) {
    ToolOutput output;
    // A folder of its own, made afresh, so the output file is never a link someone laid.
    const std::string scratch = MakeUniqueFolder(workFolder, "out-");
    if (scratch.empty()) return output;
    RunRequest request;
    request.Program = program;
    request.Arguments = arguments;
    request.StdoutFile = scratch + "stdout";
    request.Stop = stop;
    output.Run = RunAndWait(request);
    std::ifstream in(request.StdoutFile, std::ios::binary);
    std::string buffer(64 * 1024, '\0');
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        // Text never grows past maxBytes, so the subtraction cannot wrap. With a limit of 100,000,
        // the first read adds 65,536 bytes and the second at most 34,464. Output of exactly
        // maxBytes is not marked as truncated.
        if (output.Text.size() + got > maxBytes) {
            output.Text.append(buffer, 0, maxBytes - output.Text.size());
            output.Truncated = true;
            break;
        }
        output.Text.append(buffer, 0, got);
    }
    in.close();
    RemoveTree(scratch);
    return output;
}

std::vector<std::string> ParseTechnicalListing(const std::string& listing) {
    std::vector<std::string> paths;
    std::istringstream lines(listing);
    std::string line;
    bool inEntries = false;
    std::string path;
    bool havePath = false;
    bool folder = false;
    // A record is held back until the next one starts, because its "Folder = +" line comes after
    // its path.
    auto flush = [&] {
        if (havePath && !folder) paths.push_back(path);
        havePath = false;
        folder = false;
    };
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!inEntries) {
            // The archive's own "Path = " line stands before the dashes and would otherwise be
            // taken for an entry.
            inEntries = line == "----------";
            continue;
        }
        if (line.rfind("Path = ", 0) == 0) {
            flush();
            path = line.substr(7);
            havePath = true;
        } else if (line == "Folder = +") {
            folder = true;
        }
    }
    // No further "Path = " line follows the last record, so it has to be flushed here.
    flush();
    return paths;
}

std::optional<std::vector<std::string>> ListEntryPaths(const Workspace& workspace,
                                                       const std::string& workFolder,
                                                       const std::string& package,
                                                       StopSignal* stop) {
    // -spd: the package is a name, never a wildcard; nothing after "--" is a switch.
    const ToolOutput listing = RunForOutput(workspace.ArchiverPath,
                                            {"l", "-slt", "-spd", "--", package}, workFolder, stop);
    // A partial list would look complete to the caller, so a cut or failed listing gives no list
    // at all.
    if (!listing.Run.Succeeded() || listing.Truncated) return std::nullopt;
    return ParseTechnicalListing(listing.Text);
}

}  // namespace tolvin::block
