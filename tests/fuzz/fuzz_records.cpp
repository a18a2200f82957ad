// SPDX-License-Identifier: Zlib
// The record walk of both readers on arbitrary stream bytes: no crash, every
// result a defined code, and every accepted record's target file and
// temporary archive resolve below the work directory and fit 259 bytes.
//
// Input: byte 0 picks the work directory, byte 1 the prefix length, then the
// prefix, then the record stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_oracle.h"
#include "package/record.h"
#include "platform/platform.h"
#include "base/texts.h"

namespace {
const uint8_t* g_data;
size_t g_size, g_pos;

int32_t Read(const Platform*, PlatformFile*, void* buf, uint32_t n) {
    size_t k = g_size - g_pos < n ? g_size - g_pos : n;
    memcpy(buf, g_data + g_pos, k);
    g_pos += k;
    return (int32_t)k;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const char* kWorkDirs[] = {"", "C:\\TEMP\\", "Z:\\TMP\\A\\B\\",
                                      "C:\\WINDOWS\\~TEMPEX.DIR\\"};
    std::string workDir = kWorkDirs[data[0] & 3];
    Platform table = platform;
    table.codePage = CodePageStepsOf((data[0] & 4) ? 932 : 1252);
    size_t prefixLength = data[1] % 128;
    if (prefixLength > size - 2) prefixLength = size - 2;
    std::string prefix((const char*)data + 2, prefixLength);
    prefix = prefix.c_str();  // the field is a C text
    g_data = data;
    g_size = size;
    g_pos = 2 + prefixLength;
    table.readFile = Read;
    for (int i = 0; i < 64; ++i) {
        PayloadRecord r;
        ExtractResult res = ReadRecordName(&table, nullptr, prefix.c_str(), workDir.c_str(), &r);
        if (res != EXTRACT_OK) {
            if (res != EXTRACT_READ_ERROR && res != EXTRACT_BAD_RECORD) abort();
            break;
        }
        std::string below = std::string(r.relativeDir) + r.fileName;
        if (!ResolvesBelow(below, (data[0] & 4) != 0)) abort();
        if (workDir.size() + below.size() > 259) abort();
        if (workDir.size() + strlen(r.relativeDir) + strlen(SFX_TEMP_ARCHIVE_NAME) > 259) abort();
        res = ReadRecordTail(&table, nullptr, &r);
        if (res != EXTRACT_OK) {
            if (res != EXTRACT_READ_ERROR && res != EXTRACT_BAD_RECORD) abort();
            break;
        }
        if (r.dataSize < 1) abort();
        size_t skip = (size_t)r.dataSize;
        g_pos = skip > g_size - g_pos ? g_size : g_pos + skip;
    }
    return 0;
}
