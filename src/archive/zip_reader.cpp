// SPDX-License-Identifier: Zlib
// ExtractArchiveHere over zlib: a small ZIP reader that lists the central
// directory, then writes every member into the current directory.
//
// The fields and the rules it shares with sfxpack's inspector are in
// archive/zip_format.h:
//   end of central directory: found by its signature alone, the one nearest
//     the end of the file; of it only the directory's offset is used.
//   central file headers: the walk alone decides how many members there
//     are; it ends at the end record's signature or at the end of the file.
//   local file header: only its two lengths are read; they, not the central
//     ones, place the data.
//
// All reading of the archive goes through one buffer whose refills are the
// progress points; the message queue is drained after every refill that
// read bytes, after every flush of a buffer (each seek and each close flushes,
// also when nothing is pending) and after each member's final report.
#include "archive/zip_reader.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "archive/crc32.h"
#include "archive/zip_format.h"
#include "base/code_page.h"
#include "base/little_endian.h"
#include "base/name_safety.h"
#include "base/sizes.h"
#include "base/stub_hooks.h"
#include "base/win32_errors.h"
#include "platform/platform.h"

enum {
    // Read-only, hidden, system and archive; volume label and directory
    // are not file attributes to set.
    MEMBER_ATTRIBUTE_MASK = 0x27,

    // The member file's buffer; it is also inflate's output space.
    MEMBER_BUFFER_SIZE = 4096,

    // A ratio at or above this would overflow 32 bits as done * 100.
    RATIO_DIVISOR_FORM_FROM = 1000000
};

typedef struct ArchiveMember {
    // The stored name; empty when it cannot be a name in the current
    // directory (too long, or holding a NUL).
    char name[PATH_BUFFER_SIZE];
    uint16_t flags;
    uint16_t method;
    uint16_t modTime;
    uint16_t modDate;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize; // read, never compared with what is written
    uint32_t localHeaderOffset;
    uint8_t attributes;        // low byte of the external attributes
} ArchiveMember;

// Progress counters of one call. Offsets in the file are kept 64 bits wide;
// the counters wrap like the 32-bit values they are.
typedef struct ArchiveProgress {
    int32_t totalCompressed;
    int32_t compressedDone;
    int64_t memberDataOffset;
    int reporting;
} ArchiveProgress;

// The archive file and its one buffer: buf holds `fill` bytes from file
// offset `blockStart`, of which those from `next` on are unread.
typedef struct ArchiveReader {
    const Platform* os;
    PlatformFile* file;
    int64_t blockStart;
    uint32_t fill;
    uint32_t next;
    int failed; // a read or seek error
    unsigned char buf[ARCHIVE_BUFFER_SIZE];
} ArchiveReader;

// A member's file and its buffer; crc covers the bytes the file took.
typedef struct MemberWriter {
    const Platform* os;
    PlatformFile* file;
    uint32_t used;
    uint32_t crc;
    int failed; // a write error
    unsigned char buf[MEMBER_BUFFER_SIZE];
} MemberWriter;

typedef struct ArchiveCall {
    ArchiveReader in;
    MemberWriter out;
    ArchiveProgress progress;
    ArchiveMember* members;
    uint32_t count;
    uint32_t capacity;
    int failed;
    char path[PATH_BUFFER_SIZE];
} ArchiveCall;

// ---- progress -------------------------------------------------------------

// The ratio of one report, in 32-bit integer arithmetic. A total below
// zero is a sum of sizes wrapped past 2 GiB, no total to divide by: it
// reports like a total of 0. done never exceeds a total that did not wrap, so
// done * 100 stays in 32 bits below the divisor form's threshold (the
// unsigned product keeps a wrapped sum from being undefined).
static int32_t ArchiveRatio(const ArchiveProgress* p, int64_t position) {
    int32_t done = (int32_t)((uint32_t)p->compressedDone + (uint32_t)(position - p->memberDataOffset));
    int32_t total = p->totalCompressed;
    if (total <= 0) return -1;
    if (total >= RATIO_DIVISOR_FORM_FROM) return done / (total / 100);
    return (int32_t)((uint32_t)done * 100u) / total;
}

static void Report(const ArchiveProgress* p, int64_t position) {
    if (p->reporting) stubHooks.reportArchiveProgress(ArchiveRatio(p, position));
}

// ---- the archive buffer -----------------------------------------------------

// Load the next block: its bytes are read at the file's position, which is
// where the previous block ended or where the last seek went.
static uint32_t Refill(ArchiveCall* c) {
    ArchiveReader* r = &c->in;
    r->blockStart += r->fill;
    r->fill = 0;
    r->next = 0;
    while (r->fill < ARCHIVE_BUFFER_SIZE) {
        int32_t got = r->os->readFile(r->os, r->file, r->buf + r->fill, ARCHIVE_BUFFER_SIZE - r->fill);
        if (got < 0) r->failed = 1;
        if (got <= 0) break;
        r->fill += (uint32_t)got;
    }
    if (r->fill == 0) return 0;
    Report(&c->progress, r->blockStart);
    stubHooks.drainMessages();
    return r->fill;
}

static int SeekArchive(ArchiveCall* c, int64_t offset) {
    ArchiveReader* r = &c->in;
    int ok = r->os->seekFile(r->os, r->file, offset, PF_SEEK_SET);
    if (!ok) r->failed = 1;
    r->blockStart = offset;
    r->fill = 0;
    r->next = 0;
    stubHooks.drainMessages();
    return ok;
}

// Take up to n bytes (into dest, or nowhere when dest is NULL); returns the
// count taken, short only at the end of the file or after an error.
static uint32_t Take(ArchiveCall* c, unsigned char* dest, uint32_t n) {
    ArchiveReader* r = &c->in;
    uint32_t taken = 0;
    while (taken < n) {
        if (r->next == r->fill && Refill(c) == 0) break;
        uint32_t part = r->fill - r->next;
        if (part > n - taken) part = n - taken;
        if (dest != NULL) memcpy(dest + taken, r->buf + r->next, part);
        r->next += part;
        taken += part;
    }
    return taken;
}

static int TakeExact(ArchiveCall* c, unsigned char* dest, uint32_t n) { return Take(c, dest, n) == n; }

static void CloseArchive(ArchiveCall* c) {
    if (c->in.file == NULL) return;
    stubHooks.drainMessages();
    (void)c->in.os->closeFile(c->in.os, c->in.file);
    c->in.file = NULL;
}

// Read-write first, as the archive is opened everywhere; read-only when
// that is refused because access is denied (a read-only medium or file).
static int OpenArchive(ArchiveCall* c) {
    ArchiveReader* r = &c->in;
    const Platform* os = r->os;
    r->file = os->openFile(os, c->path, PF_OPEN_READ_WRITE);
    if (r->file == NULL && os->lastError(os) == WIN32_ERROR_ACCESS_DENIED)
        r->file = os->openFile(os, c->path, PF_OPEN_READ);
    r->blockStart = 0;
    r->fill = 0;
    r->next = 0;
    r->failed = 0;
    return r->file != NULL;
}

// ---- the member list --------------------------------------------------------

// Search the last EOCD_SEARCH_SPAN bytes backwards, block by block, each
// block overlapping the one after it by 3 bytes so that no signature is cut.
// Returns the signature's offset, or -1.
static int64_t FindEndRecord(ArchiveCall* c, int64_t length) {
    int64_t spanStart = length > EOCD_SEARCH_SPAN ? length - EOCD_SEARCH_SPAN : 0;
    int64_t end = length;
    while (end - spanStart >= ZIP_SIG_SIZE) {
        int64_t start = end - ARCHIVE_BUFFER_SIZE > spanStart ? end - ARCHIVE_BUFFER_SIZE : spanStart;
        uint32_t want = (uint32_t)(end - start);
        if (!SeekArchive(c, start) || Refill(c) < want) return -1;
        int32_t found = ZipLastEndRecord(c->in.buf, want);
        if (found >= 0) return start + found;
        end = start + ZIP_SIG_SIZE - 1;
        if (start == spanStart) break;
    }
    return -1;
}

static int AppendMember(ArchiveCall* c, const ArchiveMember* m) {
    if (c->count == ARCHIVE_MEMBER_MAX) return 0;
    if (c->count == c->capacity) {
        uint32_t grown = c->capacity ? c->capacity * 2 : 1;
        ArchiveMember* list = (ArchiveMember*)realloc(c->members, grown * sizeof *list);
        if (list == NULL) return 0;
        c->members = list;
        c->capacity = grown;
    }
    c->members[c->count++] = *m;
    return 1;
}

// The name as stored, when it fits a path buffer and holds no NUL.
static int TakeName(ArchiveCall* c, ArchiveMember* m, uint32_t length) {
    uint32_t keep = length < PATH_BUFFER_SIZE ? length : 0;
    if (!TakeExact(c, (unsigned char*)m->name, keep)) return 0;
    m->name[keep] = '\0';
    if (strlen(m->name) != keep) m->name[0] = '\0';
    return TakeExact(c, NULL, length - keep);
}

// One central file header after its signature; 1 when it was read whole.
static int ReadCentralHeader(ArchiveCall* c, ArchiveMember* m) {
    unsigned char h[ZIP_CDH_SIZE];
    if (!TakeExact(c, h + ZIP_SIG_SIZE, ZIP_CDH_SIZE - ZIP_SIG_SIZE)) return 0;
    m->flags = ReadLE16(h + ZIP_CDH_FLAGS_OFS);
    m->method = ReadLE16(h + ZIP_CDH_METHOD_OFS);
    m->modTime = ReadLE16(h + ZIP_CDH_TIME_OFS);
    m->modDate = ReadLE16(h + ZIP_CDH_DATE_OFS);
    m->crc32 = ReadLE32(h + ZIP_CDH_CRC_OFS);
    m->compressedSize = ReadLE32(h + ZIP_CDH_COMPRESSED_OFS);
    m->uncompressedSize = ReadLE32(h + ZIP_CDH_UNCOMPRESSED_OFS);
    m->attributes = h[ZIP_CDH_EXTERNAL_ATTR_OFS];
    m->localHeaderOffset = ReadLE32(h + ZIP_CDH_LOCAL_OFS);
    uint32_t skip = (uint32_t)ReadLE16(h + ZIP_CDH_EXTRA_LEN_OFS) + ReadLE16(h + ZIP_CDH_COMMENT_LEN_OFS);
    return TakeName(c, m, ReadLE16(h + ZIP_CDH_NAME_LEN_OFS)) && TakeExact(c, NULL, skip);
}

// Walk the central directory from the end record's offset. Returns 0 when
// the walk met a failure; the members listed before it stay listed.
static int WalkCentralDirectory(ArchiveCall* c, int64_t endRecord) {
    unsigned char e[ZIP_EOCD_READ_SIZE];
    if (!SeekArchive(c, endRecord + ZIP_SIG_SIZE)) return 0;
    if (!TakeExact(c, e + ZIP_SIG_SIZE, ZIP_EOCD_READ_SIZE - ZIP_SIG_SIZE)) return 0;
    if (!SeekArchive(c, ReadLE32(e + ZIP_EOCD_CD_OFFSET_OFS))) return 0;
    for (;;) {
        unsigned char sig[ZIP_SIG_SIZE];
        if (!TakeExact(c, sig, ZIP_SIG_SIZE)) return !c->in.failed;
        int step = ZipWalkStep(sig);
        if (step != ZIP_WALK_MEMBER) return step == ZIP_WALK_ENDS;
        ArchiveMember m;
        if (!ReadCentralHeader(c, &m) || !AppendMember(c, &m)) return 0;
    }
}

static int ListMembers(ArchiveCall* c) {
    int64_t length = c->in.os->fileLength(c->in.os, c->in.file);
    if (length < 0) return 0;
    int64_t endRecord = FindEndRecord(c, length);
    // A read error anywhere in the listing is a failure, also one met after
    // the bytes it needed had arrived.
    return endRecord >= 0 && WalkCentralDirectory(c, endRecord) && !c->in.failed;
}

// ---- a member's file --------------------------------------------------------

// Write the buffer out; without a file (it could not be created) the bytes
// are dropped.
static void FlushMember(MemberWriter* w) {
    uint32_t n = w->used;
    w->used = 0;
    if (w->file == NULL) return;
    if (n > 0) {
        int32_t put = w->os->writeFile(w->os, w->file, w->buf, n);
        if (put > 0) w->crc = Crc32Update(w->crc, w->buf, (uint32_t)put);
        if (put != (int32_t)n) w->failed = 1;
    }
    stubHooks.drainMessages();
}

static int IsLeapYear(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

static uint32_t DaysInMonth(uint32_t y, uint32_t m) {
    static const unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return kDays[m - 1] + (m == 2 && IsLeapYear(y));
}

// The member's local DOS time plus the standard bias (UTC = local + bias),
// as a DOS date and time again; 0 when either is not a DOS time.
static int MemberTimeAsUtc(const Platform* os, const ArchiveMember* m, uint16_t* date, uint16_t* time) {
    uint32_t year = 1980 + (m->modDate >> 9), month = (m->modDate >> 5) & 15, day = m->modDate & 31;
    if (month < 1 || month > 12 || day < 1) return 0;
    // Days since 1970 and seconds of the day, kept apart so that 32 bits
    // hold both through 2107.
    int32_t days = (int32_t)day - 1;
    for (uint32_t y = 1970; y < year; ++y) days += 365 + IsLeapYear(y);
    for (uint32_t mo = 1; mo < month; ++mo) days += DaysInMonth(year, mo);
    int32_t secs = (m->modTime >> 11) * 3600 + ((m->modTime >> 5) & 63) * 60 + (m->modTime & 31) * 2 +
                   os->timeZoneBias(os) * 60;
    days += secs / 86400;
    secs %= 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    for (year = 1970; days >= 365 + IsLeapYear(year); ++year) days -= 365 + IsLeapYear(year);
    for (month = 1; days >= (int32_t)DaysInMonth(year, month); ++month) days -= DaysInMonth(year, month);
    if (year < 1980 || year > 1980 + 127) return 0;
    *date = (uint16_t)(((year - 1980) << 9) | (month << 5) | (uint32_t)(days + 1));
    *time = (uint16_t)(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) | ((secs % 60) / 2));
    return 1;
}

// Stamping is tidy-up: its failures are not the member's.
static void CloseMember(MemberWriter* w, const ArchiveMember* m) {
    if (w->file == NULL) return;
    FlushMember(w);
    uint16_t date, time;
    const Platform* os = w->os;
    if (MemberTimeAsUtc(os, m, &date, &time)) (void)os->setFileTime(os, w->file, date, time, PF_TIME_LAST_WRITE_UTC);
    (void)os->closeFile(os, w->file);
    w->file = NULL;
    (void)os->setFileAttributes(os, m->name, m->attributes & MEMBER_ATTRIBUTE_MASK);
}

// Package members are plain file names: nothing with a directory part, a
// drive, a colon, a device or a name made of dots may be created.
static int MemberNameIsSafe(const CodePageSteps* cp, const char* name) {
    if (!RecordNameIsSafe(cp, "", name)) return 0;
    for (const char* p = name; *p != '\0'; p = cp->next(p))
        if (*p == '\\') return 0;
    return 1;
}

// ---- decompression ----------------------------------------------------------

// Copy up to n bytes through both buffers; returns the count copied.
static uint32_t CopyStored(ArchiveCall* c, uint32_t n) {
    MemberWriter* w = &c->out;
    uint32_t copied = 0;
    while (copied < n) {
        uint32_t part = n - copied;
        if (part > MEMBER_BUFFER_SIZE - w->used) part = MEMBER_BUFFER_SIZE - w->used;
        uint32_t got = Take(c, w->buf + w->used, part);
        w->used += got;
        copied += got;
        if (w->used == MEMBER_BUFFER_SIZE) FlushMember(w);
        if (got < part) break;
    }
    return copied;
}

// Hand inflate the bytes left in the archive buffer, refilled first when it
// is empty, never beyond the member's compressed size; returns the count.
static uint32_t FeedInflate(ArchiveCall* c, z_stream* z, uint32_t left) {
    ArchiveReader* r = &c->in;
    if (left == 0 || (r->next == r->fill && Refill(c) == 0)) return 0;
    uint32_t part = r->fill - r->next;
    if (part > left) part = left;
    z->next_in = r->buf + r->next;
    z->avail_in = part;
    r->next += part;
    return part;
}

// Inflate's memory (its state and the 32 KiB window) from the C library's
// heap, given by name: the stub's zlib is built without a default allocator.
static voidpf InflateAlloc(voidpf opaque, uInt items, uInt size) {
    (void)opaque;
    return malloc((size_t)items * size);
}

static void InflateFree(voidpf opaque, voidpf address) {
    (void)opaque;
    free(address);
}

// Inflate raw deflate data; returns the count of bytes handed to inflate.
// Its errors are not failures of their own: the CRC-32 finds what is wrong.
static uint32_t Inflate(ArchiveCall* c, uint32_t size) {
    MemberWriter* w = &c->out;
    z_stream z;
    memset(&z, 0, sizeof z);
    z.zalloc = InflateAlloc;
    z.zfree = InflateFree;
    if (inflateInit2(&z, RAW_DEFLATE_WINDOW_BITS) != Z_OK) {
        c->failed = 1;
        return 0;
    }
    uint32_t handed = 0;
    int inputEnded = 0;
    for (;;) {
        if (z.avail_in == 0 && !inputEnded) {
            uint32_t part = FeedInflate(c, &z, size - handed);
            handed += part;
            inputEnded = handed == size || part == 0;
        }
        z.next_out = w->buf;
        z.avail_out = MEMBER_BUFFER_SIZE;
        int rc = inflate(&z, Z_NO_FLUSH);
        w->used = MEMBER_BUFFER_SIZE - z.avail_out;
        if (w->used > 0) FlushMember(w);
        if (rc != Z_OK) break;
        if (z.avail_out == MEMBER_BUFFER_SIZE && inputEnded && z.avail_in == 0) break;
    }
    (void)inflateEnd(&z);
    return handed;
}

// ---- the member loop --------------------------------------------------------

// Place the reader at the member's data: the local header's own lengths say
// where it starts.
static int FindMemberData(ArchiveCall* c, const ArchiveMember* m) {
    unsigned char h[ZIP_LOCAL_SIZE];
    c->in.failed = 0;  // an earlier member's read error is counted already
    if (!SeekArchive(c, m->localHeaderOffset) || !TakeExact(c, h, ZIP_LOCAL_SIZE)) return 0;
    if (!TakeExact(c, NULL, ZipLocalHeaderTail(h)) || c->in.failed) return 0;
    c->progress.memberDataOffset = c->in.blockStart + c->in.next;
    return 1;
}

// Extract one member; 0 when the call must end at once.
static int ExtractMember(ArchiveCall* c, const ArchiveMember* m) {
    if (!FindMemberData(c, m)) {
        c->failed = 1;
        return 1;
    }
    c->progress.reporting = 1;
    if (!ZipMemberHasDecompressor(m->flags, m->method)) return 0;
    MemberWriter* w = &c->out;
    const Platform* os = w->os;
    w->file = MemberNameIsSafe(&os->codePage, m->name) ? os->openFile(os, m->name, PF_CREATE_READ_WRITE) : NULL;
    w->used = 0;
    w->crc = 0;
    w->failed = 0;
    int created = w->file != NULL;
    c->in.failed = 0;
    uint32_t handed = m->method == ZIP_METHOD_STORED ? CopyStored(c, m->compressedSize) : Inflate(c, m->compressedSize);
    CloseMember(w, m);
    if (!created || w->failed || c->in.failed || w->crc != m->crc32) c->failed = 1;
    Report(&c->progress, c->progress.memberDataOffset + handed);
    stubHooks.drainMessages();
    c->progress.compressedDone = (int32_t)((uint32_t)c->progress.compressedDone + m->compressedSize);
    c->progress.reporting = 0;
    return 1;
}

// Returns the count of members extracted, or -1 once anything failed.
static int32_t ExtractMembers(ArchiveCall* c) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < c->count; ++i) total += c->members[i].compressedSize;
    c->progress.totalCompressed = (int32_t)total;
    c->progress.compressedDone = 0;
    int32_t extracted = 0;
    for (uint32_t i = 0; i < c->count; ++i) {
        ++extracted;
        if (!ExtractMember(c, &c->members[i])) return -1;
    }
    return c->failed ? -1 : extracted;
}

static int32_t RunArchiveCall(ArchiveCall* c) {
    if (!OpenArchive(c)) return -1;
    if (!ListMembers(c)) c->failed = 1;
    CloseArchive(c);
    if (!OpenArchive(c)) return -1;
    int32_t result = ExtractMembers(c);
    CloseArchive(c);
    return result;
}

int32_t ExtractArchiveHere(const Platform* os, const char* archivePath) {
    ArchiveCall c;
    memset(&c, 0, sizeof c);
    c.in.os = os;
    c.out.os = os;
    size_t n = strlen(archivePath);
    if (n >= PATH_BUFFER_SIZE) return -1;
    memcpy(c.path, archivePath, n + 1);
    int32_t result = RunArchiveCall(&c);
    free(c.members);
    c.members = NULL;
    return result;
}
