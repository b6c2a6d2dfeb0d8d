/*
 * Text-only path helpers that never touch the disk. ExtensionOf is the base for the others that
 * deal with types: its result is either empty or the exact tail of the input, dot included, so
 * callers can subtract its length to get the stem.
 */
#include "engine/os/path_rules.h"

namespace tolvin {

std::string FileNamePart(std::string_view path) {
    auto slash = path.rfind(kSeparator);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FolderPart(std::string_view path) {
    auto slash = path.rfind(kSeparator);
    // The slash is kept, so FolderPart + FileNamePart gives the path back.
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ExtensionOf(std::string_view path) {
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    auto tail = path.substr(dot);
    // The last dot may sit in a folder name ("a.d/file") or before a space; neither counts as an
    // extension.
    if (tail.find(kSeparator) != std::string_view::npos ||
        tail.find(' ') != std::string_view::npos) {
        return {};
    }
    return std::string(tail);
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

namespace {

// The longest prefix of text of at most maxBytes bytes that ends between two UTF-8 characters.
std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes) {
    // text[end] below is the first byte left out, so this return also keeps that index in range.
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Continuation bytes (10xxxxxx) belong to the character before them.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string FitFileName(std::string_view name, std::size_t maxBytes) {
    if (name.size() <= maxBytes) return std::string(name);
    const std::string extension = ExtensionOf(name);
    // Without room for a stem, or with a name that is all extension (".apk"), the name is cut as
    // plain text.
    if (extension.size() >= maxBytes || extension.size() >= name.size()) {
        return std::string(Utf8Prefix(name, maxBytes));
    }
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    // "holiday.apk" in 8 bytes: 8 - 4 leaves 4 for the stem, giving "holi.apk".
    return std::string(Utf8Prefix(stem, maxBytes - extension.size())) + extension;
}

std::string NormalizedEntry(std::string_view entry) {
    std::string normal(entry);
    for (char& c : normal) {
        if (c == '\\') c = kSeparator;
    }
    return normal;
}

std::string CompanionEntry(std::string_view entry) {
    auto extension = ExtensionOf(entry);
    // "system/app/Browser.apk" becomes "system/app/Browser.odex"; an entry without an extension
    // just gets ".odex" added.
    std::string companion(entry.substr(0, entry.size() - extension.size()));
    return companion + ".odex";
}

}  // namespace tolvin
