// SPDX-License-Identifier: Zlib
// Descriptor decoding and encoding, and the field scrambling.
#include "package/descriptor.h"

#include <string.h>

#include "base/little_endian.h"

#ifndef SFX_SCRAMBLE_KEY
#error "SFX_SCRAMBLE_KEY must be set by the build (eight byte values)"
#endif

const unsigned char scrambleKey[SCRAMBLE_KEY_SIZE] = {SFX_SCRAMBLE_KEY};

static unsigned char RotateRight(unsigned char t, int r) {
    return (unsigned char)(((t >> r) | (t << (8 - r))) & 0xFF);
}

static unsigned char RotateLeft(unsigned char t, int r) {
    return (unsigned char)(((t << r) | (t >> (8 - r))) & 0xFF);
}

// The key byte with the mirrored index is applied before the rotation and the
// one with the position's own index after it; the rotation count runs
// 7, 6, ..., 0 over each group of eight positions.
void DescrambleWith(const unsigned char* key, unsigned char* buffer, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        int j = i & 7;
        int r = 7 - j;
        unsigned char t = (unsigned char)(buffer[i] ^ key[r]);
        if (r != 0) t = RotateRight(t, r);
        buffer[i] = (unsigned char)(t ^ key[j]);
    }
}

void ScrambleWith(const unsigned char* key, unsigned char* buffer, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        int j = i & 7;
        int r = 7 - j;
        unsigned char t = (unsigned char)(buffer[i] ^ key[j]);
        if (r != 0) t = RotateLeft(t, r);
        buffer[i] = (unsigned char)(t ^ key[r]);
    }
}

// Copy a field out of the resource and descramble the copy over the field's
// whole width; the resource's bytes are never written. A field whose text
// fills its width without a NUL is bounded at its last byte.
static void TakeTextField(const unsigned char* key, const unsigned char* bytes, int offset,
                          char* field, int width) {
    memcpy(field, bytes + offset, (size_t)width);
    DescrambleWith(key, (unsigned char*)field, width);
    field[width - 1] = '\0';
}

ExtractResult ParseDescriptorWith(const unsigned char* key, const unsigned char* bytes,
                                  uint32_t size, PackageDescriptor* out) {
    memset(out, 0, sizeof *out);
    if (bytes == NULL || size < DESCRIPTOR_SIZE) return EXTRACT_BAD_DESCRIPTOR;
    // Only the exit-code mode reads it; the extraction never does.
    out->reserved = (int32_t)ReadLE32(bytes + DESC_RESERVED_OFS);
    out->magic = (int32_t)ReadLE32(bytes + DESC_MAGIC_OFS);
    out->version = (int32_t)ReadLE32(bytes + DESC_VERSION_OFS);
    if (out->magic != DESCRIPTOR_MAGIC) return EXTRACT_BAD_DESCRIPTOR;
    if (out->version != DESCRIPTOR_VERSION) return EXTRACT_BAD_DESCRIPTOR;
    out->dataOffset = (int32_t)ReadLE32(bytes + DESC_DATA_OFFSET_OFS);
    out->recordCount = (int32_t)ReadLE32(bytes + DESC_RECORD_COUNT_OFS);
    out->packageSize = (int32_t)ReadLE32(bytes + DESC_PACKAGE_SIZE_OFS);
    out->totalBlocks = (int32_t)ReadLE32(bytes + DESC_TOTAL_BLOCKS_OFS);
    TakeTextField(key, bytes, DESC_PASSWORD_OFS, out->password, PASSWORD_FIELD_SIZE);
    TakeTextField(key, bytes, DESC_COMMAND_OFS, out->command, COMMAND_FIELD_SIZE);
    TakeTextField(key, bytes, DESC_PRODUCT_OFS, out->productName, PRODUCT_FIELD_SIZE);
    TakeTextField(key, bytes, DESC_PREFIX_OFS, out->pathPrefix, PREFIX_FIELD_SIZE);
    if (out->recordCount < 1) return EXTRACT_NO_RECORDS;
    // The progress arithmetic divides by the block total; a package that
    // claims records but no blocks cannot be what its builder wrote.
    if (out->totalBlocks < 1) return EXTRACT_BAD_DESCRIPTOR;
    return EXTRACT_OK;
}

ExtractResult ParseDescriptor(const unsigned char* bytes, uint32_t size, PackageDescriptor* out) {
    return ParseDescriptorWith(scrambleKey, bytes, size, out);
}

static void PutTextField(const unsigned char* key, unsigned char* out, int offset,
                         const char* text, int width) {
    unsigned char* field = out + offset;
    memset(field, 0, (size_t)width);
    size_t n = strlen(text);
    if (n > (size_t)(width - 1)) n = (size_t)(width - 1);
    memcpy(field, text, n);
    ScrambleWith(key, field, width);
}

void EncodeDescriptorWith(const unsigned char* key, const PackageDescriptor* in,
                          unsigned char out[DESCRIPTOR_SIZE]) {
    memset(out, 0, DESCRIPTOR_SIZE);
    WriteLE32(out + DESC_MAGIC_OFS, (uint32_t)in->magic);
    WriteLE32(out + DESC_VERSION_OFS, (uint32_t)in->version);
    WriteLE32(out + DESC_DATA_OFFSET_OFS, (uint32_t)in->dataOffset);
    WriteLE32(out + DESC_RECORD_COUNT_OFS, (uint32_t)in->recordCount);
    WriteLE32(out + DESC_PACKAGE_SIZE_OFS, (uint32_t)in->packageSize);
    WriteLE32(out + DESC_TOTAL_BLOCKS_OFS, (uint32_t)in->totalBlocks);
    WriteLE32(out + DESC_RESERVED_OFS, (uint32_t)in->reserved);
    PutTextField(key, out, DESC_PASSWORD_OFS, in->password, PASSWORD_FIELD_SIZE);
    PutTextField(key, out, DESC_COMMAND_OFS, in->command, COMMAND_FIELD_SIZE);
    PutTextField(key, out, DESC_PRODUCT_OFS, in->productName, PRODUCT_FIELD_SIZE);
    PutTextField(key, out, DESC_PREFIX_OFS, in->pathPrefix, PREFIX_FIELD_SIZE);
}
