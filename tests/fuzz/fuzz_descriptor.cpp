// SPDX-License-Identifier: Zlib
// Descriptor decoding on arbitrary resource bytes: no crash, and what it
// accepts is usable (terminated texts, records and blocks present).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "package/descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PackageDescriptor d;
    ExtractResult r = ParseDescriptor(data, (uint32_t)size, &d);
    if (memchr(d.password, 0, sizeof d.password) == nullptr) abort();
    if (memchr(d.command, 0, sizeof d.command) == nullptr) abort();
    if (memchr(d.productName, 0, sizeof d.productName) == nullptr) abort();
    if (memchr(d.pathPrefix, 0, sizeof d.pathPrefix) == nullptr) abort();
    if (r == EXTRACT_OK && (d.recordCount < 1 || d.totalBlocks < 1 || size < DESCRIPTOR_SIZE)) abort();
    if (r != EXTRACT_OK && r != EXTRACT_BAD_DESCRIPTOR && r != EXTRACT_NO_RECORDS) abort();
    return 0;
}
