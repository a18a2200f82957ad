// SPDX-License-Identifier: Zlib
// Finding and rewriting level="..." of <requestedExecutionLevel>.
//
// The manifest is XML inside a resource whose size the resource directory
// records; changing that size would mean rebuilding the resource section.
// XML allows any run of blanks between attributes, so a shorter level is
// padded with blanks after it, and a longer one fits when the blanks after
// the attribute leave room (the stub ships the longest, requireAdministrator).
#include "sfxpack/image/manifest_level.h"

#include <cstring>

#include "sfxpack/image/pe_resources.h"

namespace sfxpack {
namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The attribute's place: from the 'l' of level up to the end of the blanks
// after its closing quote; the value between valueStart and valueEnd.
struct LevelSpan {
    size_t start = 0, valueStart = 0, valueEnd = 0, end = 0;
    bool needsBlank = false;  // another attribute follows the blanks
};

bool FindLevel(const unsigned char* m, size_t n, LevelSpan* span, std::string* error) {
    std::string text((const char*)m, n);
    size_t element = text.find("requestedExecutionLevel");
    if (element == std::string::npos) {
        *error = "the manifest has no requestedExecutionLevel";
        return false;
    }
    size_t close = text.find('>', element);
    if (close == std::string::npos) close = n;
    for (size_t at = element; (at = text.find("level", at + 1)) != std::string::npos && at < close;) {
        if (!IsBlank((unsigned char)text[at - 1])) continue;
        size_t p = at + 5;
        while (p < close && IsBlank((unsigned char)text[p])) ++p;
        if (p >= close || text[p] != '=') continue;
        ++p;
        while (p < close && IsBlank((unsigned char)text[p])) ++p;
        if (p >= close || (text[p] != '"' && text[p] != '\'')) continue;
        char quote = text[p];
        size_t valueEnd = text.find(quote, p + 1);
        if (valueEnd == std::string::npos || valueEnd >= close) break;
        size_t end = valueEnd + 1;
        while (end < close && IsBlank((unsigned char)text[end])) ++end;
        span->start = at;
        span->valueStart = p + 1;
        span->valueEnd = valueEnd;
        span->end = end;
        span->needsBlank = end < close && text[end] != '/' && text[end] != '?';
        return true;
    }
    *error = "the manifest's requestedExecutionLevel has no level";
    return false;
}

bool Locate(const std::vector<unsigned char>& image, ResourceLocation* loc, std::string* error) {
    std::string why;
    if (!FindResourceById(image.data(), image.size(), RT_MANIFEST_TYPE, MANIFEST_RESOURCE_ID, loc, &why)) {
        *error = "the stub has no application manifest: " + why;
        return false;
    }
    return true;
}

}  // namespace

const char* const kExecutionLevels[] = {"asInvoker", "highestAvailable", "requireAdministrator", nullptr};

bool ExecutionLevelKnown(const std::string& level) {
    for (const char* const* k = kExecutionLevels; *k; ++k)
        if (level == *k) return true;
    return false;
}

bool ReadExecutionLevel(const std::vector<unsigned char>& image, std::string* level, std::string* error) {
    ResourceLocation loc;
    LevelSpan span;
    if (!Locate(image, &loc, error) || !FindLevel(image.data() + loc.fileOffset, loc.size, &span, error))
        return false;
    const char* m = (const char*)image.data() + loc.fileOffset;
    level->assign(m + span.valueStart, span.valueEnd - span.valueStart);
    return true;
}

bool SetExecutionLevel(std::vector<unsigned char>* image, const std::string& level, std::string* error) {
    if (!ExecutionLevelKnown(level)) {
        *error = "unknown execution level " + level;
        return false;
    }
    ResourceLocation loc;
    LevelSpan span;
    if (!Locate(*image, &loc, error) || !FindLevel(image->data() + loc.fileOffset, loc.size, &span, error))
        return false;
    std::string attribute = "level=\"" + level + "\"";
    size_t room = span.end - span.start;
    if (attribute.size() + (span.needsBlank ? 1 : 0) > room) {
        *error = "the stub's manifest has no room for level \"" + level + "\"";
        return false;
    }
    attribute.append(room - attribute.size(), ' ');
    std::memcpy(image->data() + loc.fileOffset + span.start, attribute.data(), room);
    return true;
}

}  // namespace sfxpack
