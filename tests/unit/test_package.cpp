// SPDX-License-Identifier: Zlib
// Scrambling, the descriptor's decoding and encoding, and the record header
// rules that both readers share.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "package/descriptor.h"
#include "package/record.h"
#include "platform/platform.h"

namespace {

// Checks the package format from its bytes upwards: the scrambling first, then the descriptor,
// then the header in front of a record. The scrambling and descriptor tests pass kKey themselves,
// while the record tests scramble names with the program's scrambleKey, because ReadRecordName
// takes no key. Descriptor tests start from Sample, encode it and parse the bytes again. Record
// tests append hand-made bytes to a MemoryStream, which the readers drain through MemRead and
// g_stream. A whole header needs ReadName before ReadRecordTail, since both advance the same
// stream position.
const unsigned char kKey[8] = {0x5A, 0x3C, 0x96, 0xE1, 0x2B, 0x7D, 0xC4, 0x08};

// The constant seed makes a failure repeatable. Lengths run from 0 to 299, so empty buffers and
// lengths that are not multiples of the 8-byte key can both occur.
TEST(Scramble, RoundTripsForAnyTableAndBuffer) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        unsigned char key[8];
        for (auto& k : key) k = (unsigned char)rng();
        std::vector<unsigned char> plain(rng() % 300);
        for (auto& b : plain) b = (unsigned char)rng();
        auto buf = plain;
        ScrambleWith(key, buf.data(), (int32_t)buf.size());
        DescrambleWith(key, buf.data(), (int32_t)buf.size());
        ASSERT_EQ(buf, plain);
        // The first pair has restored buf to plain, so this pair starts from the same bytes and
        // proves the opposite order: each function must undo the other, not just one of them.
        DescrambleWith(key, buf.data(), (int32_t)buf.size());
        ScrambleWith(key, buf.data(), (int32_t)buf.size());
        ASSERT_EQ(buf, plain);
    }
}

TEST(Scramble, PositionRulesAndRestart) {
    unsigned char buf[24] = {0};
    unsigned char before[24];
    memcpy(before, buf, sizeof buf);
    // A length of 0 or less must leave the buffer alone. Taken as unsigned, -5 would become a huge
    // count and run far past the 24 bytes.
    DescrambleWith(kKey, buf, 0);
    DescrambleWith(kKey, buf, -5);
    EXPECT_EQ(memcmp(buf, before, sizeof buf), 0);
    // At positions 7, 15, 23 the rotation count is 0: only key[0] and key[7]
    // act, so the byte becomes b ^ key[0] ^ key[7].
    for (int i = 0; i < 24; ++i) buf[i] = (unsigned char)(0x40 + i);
    // Here key[0] ^ key[7] is 0x5A ^ 0x08 = 0x52, so position 7 turns 0x47 into 0x15 and position
    // 23 turns 0x57 into 0x05.
    DescrambleWith(kKey, buf, 24);
    for (int pos : {7, 15, 23})
        EXPECT_EQ(buf[pos], (unsigned char)((0x40 + pos) ^ kKey[0] ^ kKey[7])) << pos;
    // A text moved within its field gives other stored bytes: the position
    // count restarts at 0 for every call.
    unsigned char a[8] = {'A', 'B', 'C', 0, 0, 0, 0, 0};
    unsigned char b[8] = {0, 'A', 'B', 'C', 0, 0, 0, 0};
    ScrambleWith(kKey, a, 8);
    ScrambleWith(kKey, b, 8);
    // The same three letters are compared, scrambled at positions 0 to 2 in a and at 1 to 3 in b.
    EXPECT_NE(memcmp(a + 0, b + 1, 3), 0);
    // Descrambling a known stored byte: position 0, r = 7.
    unsigned char one = 0x00;
    DescrambleWith(kKey, &one, 1);
    // The steps are spelled out by hand: 0x00 ^ 0x08 = 0x08, a right rotation by 7 is a left
    // rotation by 1 and gives 0x10, and 0x10 ^ 0x5A = 0x4A.
    unsigned char t = 0x00 ^ kKey[7];
    t = (unsigned char)((t >> 7) | (t << 1));
    EXPECT_EQ(one, (unsigned char)(t ^ kKey[0]));
}

std::vector<unsigned char> Encode(const PackageDescriptor& d) {
    std::vector<unsigned char> out(DESCRIPTOR_SIZE);
    EncodeDescriptorWith(kKey, &d, out.data());
    return out;
}

PackageDescriptor Sample() {
    PackageDescriptor d;
    // Clearing the whole struct gives the text fields zeros after their NUL and sets reserved to
    // 0. The encoding test relies on both when it looks at the password's tail and at offset 24.
    memset(&d, 0, sizeof d);
    d.magic = 404;
    d.version = 6;
    d.dataOffset = 100352;
    d.recordCount = 18;
    d.packageSize = 16707003;
    d.totalBlocks = 2039;
    strcpy(d.password, "clave");
    strcpy(d.command, "SETUP.EXE /q");
    strcpy(d.productName, "Producto");
    strcpy(d.pathPrefix, "APP\\");
    return d;
}

// The offsets are written as plain numbers so that a change in the struct's layout cannot move the
// stored format unnoticed. Seven 32-bit values fill bytes 0 to 27, and the 40-byte password field
// follows at 28.
TEST(Descriptor, EncodesFieldsAtTheirOffsetsAndDecodesBack) {
    auto bytes = Encode(Sample());
    EXPECT_EQ(ReadLE32(&bytes[0]), 404u);
    EXPECT_EQ(ReadLE32(&bytes[4]), 6u);
    EXPECT_EQ(ReadLE32(&bytes[8]), 100352u);
    EXPECT_EQ(ReadLE32(&bytes[12]), 18u);
    EXPECT_EQ(ReadLE32(&bytes[16]), 16707003u);
    EXPECT_EQ(ReadLE32(&bytes[20]), 2039u);
    EXPECT_EQ(ReadLE32(&bytes[24]), 0u);
    // The password field is scrambled over its whole width, zeros after the
    // NUL included.
    std::vector<unsigned char> field(bytes.begin() + 28, bytes.begin() + 68);
    // The field is descrambled as a copy of its own, starting at position 0. Descrambling from the
    // start of the descriptor would give position 28, a different rotation and wrong letters.
    DescrambleWith(kKey, field.data(), 40);
    EXPECT_EQ(std::string((char*)field.data()), "clave");
    for (size_t i = 5; i < 40; ++i) EXPECT_EQ(field[i], 0) << i;

    // Left uninitialised on purpose of the check: the values compared below can only come from the
    // parser.
    PackageDescriptor d;
    ASSERT_EQ(ParseDescriptorWith(kKey, bytes.data(), (uint32_t)bytes.size(), &d), EXTRACT_OK);
    EXPECT_EQ(d.dataOffset, 100352);
    EXPECT_EQ(d.recordCount, 18);
    EXPECT_EQ(d.packageSize, 16707003);
    EXPECT_EQ(d.totalBlocks, 2039);
    EXPECT_STREQ(d.password, "clave");
    EXPECT_STREQ(d.command, "SETUP.EXE /q");
    EXPECT_STREQ(d.productName, "Producto");
    EXPECT_STREQ(d.pathPrefix, "APP\\");
}

// Rows with two faults pin the order of the checks. Magic and version come first, so 403 with no
// records is a bad descriptor. The record count comes next, so 0 records with 0 blocks reports no
// records, and missing blocks count as a fault only once there are records.
TEST(Descriptor, ChecksInOrder) {
    struct Row {
        const char* name;
        int32_t magic, version, records, blocks, reserved;
        ExtractResult expected;
    } rows[] = {
        {"valid", 404, 6, 1, 1, 0, EXTRACT_OK},
        {"version 5", 404, 5, 1, 1, 0, EXTRACT_BAD_DESCRIPTOR},
        {"magic 403", 403, 6, 1, 1, 0, EXTRACT_BAD_DESCRIPTOR},
        {"no records (the placeholder)", 404, 6, 0, 0, 0, EXTRACT_NO_RECORDS},
        {"negative records", 404, 6, -1, 5, 0, EXTRACT_NO_RECORDS},
        {"bad magic before no records", 403, 6, 0, 0, 0, EXTRACT_BAD_DESCRIPTOR},
        {"records but no blocks", 404, 6, 2, 0, 0, EXTRACT_BAD_DESCRIPTOR},
        {"reserved changes nothing", 404, 6, 1, 1, -12345, EXTRACT_OK},
        {"reserved read with a bad magic", 403, 6, 1, 1, DESCRIPTOR_EXIT_CODES_REPORT, EXTRACT_BAD_DESCRIPTOR},
        {"reserved read with no records", 404, 6, 0, 0, DESCRIPTOR_EXIT_CODES_REPORT, EXTRACT_NO_RECORDS},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PackageDescriptor d = Sample();
        d.magic = r.magic;
        d.version = r.version;
        d.recordCount = r.records;
        d.totalBlocks = r.blocks;
        d.reserved = r.reserved;
        auto bytes = Encode(d);
        // Nothing is preset here, so a matching reserved value shows that the parser stored it
        // even when it returned an error.
        PackageDescriptor out;
        EXPECT_EQ(ParseDescriptorWith(kKey, bytes.data(), (uint32_t)bytes.size(), &out), r.expected);
        // The exit-code mode is read whatever the checks say.
        EXPECT_EQ(out.reserved, r.reserved);
    }
}

TEST(Descriptor, ShortResourceAndUnterminatedFields) {
    auto bytes = Encode(Sample());
    PackageDescriptor d;
    // The vector still holds all the bytes; only the length passed in is one short. The parser
    // must judge by that length.
    EXPECT_EQ(ParseDescriptorWith(kKey, bytes.data(), 403, &d), EXTRACT_BAD_DESCRIPTOR);
    EXPECT_EQ(ParseDescriptorWith(kKey, bytes.data(), 0, &d), EXTRACT_BAD_DESCRIPTOR);
    // Longer resources are fine: the bytes after 404 are not looked at.
    bytes.resize(600, 0xEE);
    EXPECT_EQ(ParseDescriptorWith(kKey, bytes.data(), 600, &d), EXTRACT_OK);
    // A product field with no NUL in its width is bounded at its last byte.
    std::vector<unsigned char> field(80, 'X');
    ScrambleWith(kKey, field.data(), 80);
    memcpy(&bytes[196], field.data(), 80);
    // The field is 80 bytes wide, so the NUL replaces the last X and 79 remain. Without that
    // bound, a string function would read on into the next field.
    ASSERT_EQ(ParseDescriptorWith(kKey, bytes.data(), 404, &d), EXTRACT_OK);
    EXPECT_EQ(std::string(d.productName), std::string(79, 'X'));
}

// A stream of bytes served through the seam, for the record reader.
struct MemoryStream {
    std::vector<unsigned char> bytes;
    // Read position. MemRead advances it by no more than the bytes left, so it cannot pass the end
    // and the subtraction there cannot wrap.
    size_t pos = 0;
};
// MemRead ignores its file argument and reads from here, so this must be set before a reader runs.
MemoryStream* g_stream;
int32_t MemRead(const Platform*, PlatformFile*, void* buf, uint32_t n) {
    size_t left = g_stream->bytes.size() - g_stream->pos;
    // At the end of the stream the count is cut to what is left, down to 0. This short count is
    // how the tests for truncated headers reach the readers.
    size_t k = n < left ? n : left;
    memcpy(buf, g_stream->bytes.data() + g_stream->pos, k);
    g_stream->pos += k;
    return (int32_t)k;
}

class Records : public testing::Test {
protected:
    // The readers' table: the system's, reading from the stream.
    void SetUp() override {
        // The pointer stays valid when a test assigns a new MemoryStream to the member: the
        // contents and position are replaced, the address is not.
        g_stream = &stream;
        // The readers get a changed copy. The global table stays as it was, so this fixture needs
        // no TearDown.
        table = platform;
        table.readFile = MemRead;
    }
    // Appends the length field unscrambled, then the name scrambled from position 0. A negative
    // nameLength, the default, writes the name's real size; another number lets the field disagree
    // with the bytes, such as 20 in front of 10.
    void Record(const std::string& name, int32_t nameLength = -1) {
        unsigned char f[4];
        WriteLE32(f, (uint32_t)(nameLength < 0 ? (int32_t)name.size() : nameLength));
        stream.bytes.insert(stream.bytes.end(), f, f + 4);
        std::vector<unsigned char> n(name.begin(), name.end());
        ScrambleWith(scrambleKey, n.data(), (int32_t)n.size());
        stream.bytes.insert(stream.bytes.end(), n.begin(), n.end());
    }
    // Appends the eight bytes that follow the name, date and time before size. It must come after
    // Record when a test reads a whole header.
    void Tail(uint32_t dosDateTime, int32_t dataSize) {
        unsigned char f[8];
        WriteLE32(f, dosDateTime);
        WriteLE32(f + 4, (uint32_t)dataSize);
        stream.bytes.insert(stream.bytes.end(), f, f + 8);
    }
    ExtractResult ReadName(const char* prefix, const char* workDir = "C:\\TEMP\\") {
        // The cast only satisfies the parameter's type, since MemRead does not use the handle. The
        // results land in rec.
        return ReadRecordName(&table, (PlatformFile*)&stream, prefix, workDir, &rec);
    }
    Platform table;
    MemoryStream stream;
    PayloadRecord rec;
};

// The prefix works by length alone: "APP\" takes 4 bytes off "APP\DATA\" and leaves "DATA\", and
// does the same to "XYZ\DATA\". When it covers the whole directory part, the relative directory is
// empty.
TEST_F(Records, DerivesDirectoryFileAndRelativeDirectory) {
    struct Row {
        const char* name;
        const char* prefix;
        const char* relativeDir;
        const char* fileName;
    } rows[] = {
        {"FILE.TXT", "", "", "FILE.TXT"},
        {"APP\\DATA\\FILE.TXT", "", "APP\\DATA\\", "FILE.TXT"},
        {"APP\\DATA\\FILE.TXT", "APP\\", "DATA\\", "FILE.TXT"},
        // The cut bytes are not compared with the prefix.
        {"XYZ\\DATA\\FILE.TXT", "APP\\", "DATA\\", "FILE.TXT"},
        {"APP\\FILE.TXT", "APP\\", "", "FILE.TXT"},
        {"Configuraci\xf3n\\a\xf1o.txt", "", "Configuraci\xf3n\\", "a\xf1o.txt"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        stream = MemoryStream();
        Record(r.name);
        Tail(0x7F44271E, 10);
        // The writers' encoder gives these hand-made bytes.
        std::vector<unsigned char> encoded(RECORD_HEADER_FIXED + strlen(r.name));
        // The return value must equal the buffer's size, which ties RECORD_HEADER_FIXED to the
        // bytes the encoder really writes around the name.
        EXPECT_EQ(EncodeRecordHeaderWith(scrambleKey, r.name, (uint32_t)strlen(r.name), 0x7F44271E, 10,
                                         encoded.data()),
                  encoded.size());
        EXPECT_EQ(encoded, stream.bytes);
        ASSERT_EQ(ReadName(r.prefix), EXTRACT_OK);
        EXPECT_STREQ(rec.relativeDir, r.relativeDir);
        EXPECT_STREQ(rec.fileName, r.fileName);
        ASSERT_EQ(ReadRecordTail(&table, (PlatformFile*)&stream, &rec), EXTRACT_OK);
        EXPECT_EQ(rec.dosDateTime, 0x7F44271Eu);
        EXPECT_EQ(rec.dataSize, 10);
    }
}

// Keeps two kinds of failure apart: a field with a forbidden value is a bad record, while a stream
// that ends too early is a read error.
TEST_F(Records, HeaderFaults) {
    struct Row {
        const char* name;
        int32_t nameLength;
        size_t nameBytes;
        ExtractResult expected;
    } rows[] = {
        {"length 260 accepted", 260, 260, EXTRACT_OK},
        {"length 261", 261, 261, EXTRACT_BAD_RECORD},
        {"length 0", 0, 0, EXTRACT_BAD_RECORD},
        {"negative length", -1, 0, EXTRACT_BAD_RECORD},
        {"name cut short", 20, 10, EXTRACT_READ_ERROR},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        stream = MemoryStream();
        // Behind a 5-byte prefix, so that a 260-byte name still fits a path.
        std::string name = "pppp\\" + std::string(r.nameBytes > 5 ? r.nameBytes - 5 : 0, 'n');
        // Fits the name to the row's size exactly; for sizes below 5 this also cuts the prefix
        // itself, down to an empty name for 0.
        name.resize(r.nameBytes);
        Record(name, r.nameLength);
        // With the 5-byte directory cut off and an empty work directory, the 260-byte name leaves
        // a 255-byte file name, so only the length limit is under test.
        EXPECT_EQ(ReadName("pppp\\", ""), r.expected);
    }
    stream = MemoryStream();
    stream.bytes = {1, 0};  // the length itself cut short
    EXPECT_EQ(ReadName(""), EXTRACT_READ_ERROR);

    struct TailRow {
        const char* name;
        std::vector<unsigned char> bytes;
        ExtractResult expected;
    } tails[] = {
        {"size 0", {0, 0, 0, 0, 0, 0, 0, 0}, EXTRACT_BAD_RECORD},
        {"negative size", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, EXTRACT_BAD_RECORD},
        {"size 1", {0, 0, 0, 0, 1, 0, 0, 0}, EXTRACT_OK},
        {"size cut short", {0, 0, 0, 0, 1, 0}, EXTRACT_READ_ERROR},
        {"date cut short", {0, 0}, EXTRACT_READ_ERROR},
    };
    for (const TailRow& t : tails) {
        SCOPED_TRACE(t.name);
        stream = MemoryStream();
        stream.bytes = t.bytes;
        // The stream starts at the tail, so no name is read first. Size 1 is the smallest size
        // accepted.
        EXPECT_EQ(ReadRecordTail(&table, (PlatformFile*)&stream, &rec), t.expected);
    }
}

// The refused names cover parent steps, colons, forward slashes, a leading backslash, empty parts,
// a missing file name, parts of only dots and spaces, and device names. Device names count in
// either case, with an extension, and as a directory.
TEST_F(Records, RefusesNamesThatLeaveTheWorkDirectory) {
    const char* unsafe[] = {
        "..\\x.txt", "APP\\..\\..\\x.txt", "APP\\..", "..", "C:\\x.txt", "C:x.txt",
        "APP\\f.txt:stream", "a/../x.txt", "APP/x.txt", "\\x.txt", "\\\\server\\share\\x",
        "APP\\\\x.txt", "APP\\", "...\\x.txt", ". .\\x.txt", "APP\\CON", "nul.txt",
        "COM1\\x.txt", "lpt9.log", "APP\\ \\x",
    };
    for (const char* name : unsafe) {
        SCOPED_TRACE(name);
        stream = MemoryStream();
        Record(name);
        EXPECT_EQ(ReadName(""), EXTRACT_BAD_RECORD);
    }
    // Near misses that must pass: dots inside or before a name, and device names that are only the
    // start of a longer word or stand after the dot. "COM10" is not "COM1".
    const char* safe[] = {"a..b.txt", ".hidden", "APP\\.config\\x", "CONFIG.SYS", "COM10.txt",
                          "x.COM1"};
    for (const char* name : safe) {
        SCOPED_TRACE(name);
        stream = MemoryStream();
        Record(name);
        EXPECT_EQ(ReadName(""), EXTRACT_OK);
    }
}

// The cut may not reach into the file name. "FILE.TXT" has a directory part of 0 bytes against a
// prefix of 4, and "AB\" has 3 against 8.
TEST_F(Records, PrefixLongerThanTheDirectoryPartIsRefused) {
    Record("FILE.TXT");
    EXPECT_EQ(ReadName("APP\\"), EXTRACT_BAD_RECORD);
    stream = MemoryStream();
    Record("AB\\FILE.TXT");
    EXPECT_EQ(ReadName("APPDATA\\"), EXTRACT_BAD_RECORD);
}

TEST_F(Records, PathsMustFitBelowTheWorkDirectory) {
    std::string workDir = "C:\\" + std::string(100, 'W') + "\\";  // 104 bytes
    std::string dir = std::string(130, 'D') + "\\";                // 131 bytes
    // 104 + 131 + 24 = 259 fits; one byte more does not.
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        stream = MemoryStream();
        Record(dir + std::string(24 + extra, 'f'));
        EXPECT_EQ(ReadName("", workDir.c_str()), extra ? EXTRACT_BAD_RECORD : EXTRACT_OK);
    }
    // The temporary archive's name (12 bytes) counts for short file names.
    std::string dir2 = std::string(142, 'D') + "\\";  // 104 + 143 + 12 = 259
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        stream = MemoryStream();
        // The file name is a single byte, so the plain path is 104 + 143 + 1 = 248 and would fit
        // even with the extra D. Only the 12-byte name brings it to 259, then 260.
        Record(std::string(extra, 'D') + dir2 + "a");
        EXPECT_EQ(ReadName("", workDir.c_str()), extra ? EXTRACT_BAD_RECORD : EXTRACT_OK);
    }
}

TEST_F(Records, DoubleByteTrailBackslashIsNoSeparator) {
    table.codePage = CodePageStepsOf(932);
    // 0x95 0x5C is one character whose trail byte is the backslash code.
    Record("\x95\x5C\\f.txt");
    ASSERT_EQ(ReadName(""), EXTRACT_OK);
    EXPECT_STREQ(rec.relativeDir, "\x95\x5C\\");
    stream = MemoryStream();
    // Read byte by byte, this name would end in a backslash and be refused for having no file
    // name.
    Record("dir\\\x95\x5C");
    ASSERT_EQ(ReadName(""), EXTRACT_OK);
    EXPECT_STREQ(rec.fileName, "\x95\x5C");
    // A lead byte must not hide a colon, a slash or a dot from the checks:
    // no code page has trail bytes below 0x40, and the file system would see
    // them (found by the record fuzzer).
    for (const char* name : {"APP\\D\xe2:", "\xe2/..\\x", "D\\\x95..\\x", "x\x95"}) {
        SCOPED_TRACE(name);
        stream = MemoryStream();
        Record(name);
        // The last name ends in a lead byte with no trail byte after it, and is refused as well.
        EXPECT_EQ(ReadName(""), EXTRACT_BAD_RECORD);
    }
}

// A partly filled block counts as a whole one: 8193 is 8192 + 1 and takes 2, while the exact
// multiple 16384 adds none.
TEST(BlockCount, RoundsUp) {
    EXPECT_EQ(BlockCount(8192), 1);
    EXPECT_EQ(BlockCount(8193), 2);
    EXPECT_EQ(BlockCount(1), 1);
    EXPECT_EQ(BlockCount(16384), 2);
}

}  // namespace
