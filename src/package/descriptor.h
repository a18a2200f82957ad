// SPDX-License-Identifier: Zlib
// The package descriptor: the 404-byte resource "MYRESOURCE" of type 1024
// that says where the payload records begin, how many there are and how long
// the package is, and carries four scrambled text fields.
//
// Format notes: all integers are 32-bit two's complement, little-endian, at
// fixed offsets; the texts are NUL-terminated in the ANSI code page and are
// scrambled over their whole field width, position count restarting at 0 for
// every field (and for every record name).
#ifndef SFX_DESCRIPTOR_H
#define SFX_DESCRIPTOR_H

#include <stdint.h>

#include "base/extract_result.h"

enum {
    DESCRIPTOR_SIZE = 404,
    DESCRIPTOR_MAGIC = 404,
    DESCRIPTOR_VERSION = 6,

    DESC_MAGIC_OFS = 0,
    DESC_VERSION_OFS = 4,
    DESC_DATA_OFFSET_OFS = 8,
    DESC_RECORD_COUNT_OFS = 12,
    DESC_PACKAGE_SIZE_OFS = 16,
    DESC_TOTAL_BLOCKS_OFS = 20,
    DESC_RESERVED_OFS = 24,
    DESC_PASSWORD_OFS = 28,
    DESC_COMMAND_OFS = 68,
    DESC_PRODUCT_OFS = 196,
    DESC_PREFIX_OFS = 276,

    PASSWORD_FIELD_SIZE = 40,
    COMMAND_FIELD_SIZE = 128,
    PRODUCT_FIELD_SIZE = 80,
    PREFIX_FIELD_SIZE = 128,

    SCRAMBLE_KEY_SIZE = 8
};

// What the package asks its process to exit with, in the field that every
// other reader passes over: 0 (what every package held before the field had
// a use) always exits 0; DESCRIPTOR_EXIT_CODES_REPORT exits with the run's
// outcome (ExitCodeFor). Any other value counts as 0.
enum { DESCRIPTOR_EXIT_CODES_ZERO = 0, DESCRIPTOR_EXIT_CODES_REPORT = 1 };

typedef struct PackageDescriptor {
    int32_t magic;
    int32_t version;
    int32_t dataOffset;
    int32_t recordCount;
    int32_t packageSize;
    int32_t totalBlocks;
    int32_t reserved;  // the exit-code mode (DESCRIPTOR_EXIT_CODES_*)
    // Descrambled; always NUL-terminated within the field's width.
    char password[PASSWORD_FIELD_SIZE];
    char command[COMMAND_FIELD_SIZE];
    char productName[PRODUCT_FIELD_SIZE];
    char pathPrefix[PREFIX_FIELD_SIZE];
} PackageDescriptor;

// The stub's own table, fixed at build time (SFX_SCRAMBLE_KEY).
extern const unsigned char scrambleKey[SCRAMBLE_KEY_SIZE];

// Restore `length` scrambled bytes in place; a length of 0 or below changes
// nothing. The position count starts at 0 on every call.
void DescrambleWith(const unsigned char* key, unsigned char* buffer, int32_t length);
// The inverse of DescrambleWith: what the package builder stores.
void ScrambleWith(const unsigned char* key, unsigned char* buffer, int32_t length);

// Check and decode descriptor bytes (the resource's bytes, `size` of them).
// Results in check order: a resource shorter than 404 bytes, a magic other
// than 404 or a version other than 6 give EXTRACT_BAD_DESCRIPTOR; a record
// count below 1 EXTRACT_NO_RECORDS; then a block total below 1 (the progress
// arithmetic divides by it) EXTRACT_BAD_DESCRIPTOR. `out` is filled as far as
// the checks got (`reserved` from 404 bytes on, so that a package whose magic
// or version is damaged still tells its exit-code mode); a text field
// without a NUL is cut at its last byte.
ExtractResult ParseDescriptorWith(const unsigned char* key, const unsigned char* bytes,
                                  uint32_t size, PackageDescriptor* out);
ExtractResult ParseDescriptor(const unsigned char* bytes, uint32_t size, PackageDescriptor* out);

// Encode a descriptor into its 404 stored bytes, each text field scrambled
// over its whole width with zero bytes after its NUL. The texts must fit their
// fields (the caller checks); longer ones are cut to width - 1.
void EncodeDescriptorWith(const unsigned char* key, const PackageDescriptor* in,
                          unsigned char out[DESCRIPTOR_SIZE]);

// The stub's (descriptor_win32.cpp): the descriptor resource's bytes of the
// program's own image, locked, with their size; NULL when there is none.
// Every reader locks it afresh and releases it when done.
const unsigned char* LockDescriptorResource(uint32_t* size);
void ReleaseDescriptorResource(void);

#endif
