// SPDX-License-Identifier: Zlib
// The limit the extraction is compared against: inflate every member of a ZIP
// archive from memory to memory with zlib, nothing written to disk.
//   inflate_loop ARCHIVE.zip [REPEAT]
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Loads the whole archive into memory, scans backwards for the end record, then walks the central
// directory once per repeat, adding up member sizes. Le16 and Le32 decode the little-endian header
// fields that steer both steps. The file is read once, before the repeats, and the passes share
// one input and one output buffer.
static unsigned Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
static unsigned long Le32(const unsigned char* p) {
    return (unsigned long)p[0] | ((unsigned long)p[1] << 8) | ((unsigned long)p[2] << 16) |
           ((unsigned long)p[3] << 24);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: inflate_loop ARCHIVE.zip [REPEAT]\n");
        return 1;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) return 2;
    std::vector<unsigned char> zip;
    unsigned char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) zip.insert(zip.end(), buf, buf + n);
    fclose(f);
    int repeat = argc > 2 ? atoi(argv[2]) : 1;
    // The end record is at least 22 bytes long, so a 1000-byte archive is searched from offset 978
    // down, past a trailing comment.
    size_t eocd = zip.size() >= 22 ? zip.size() - 22 : 0;
    while (eocd > 0 && Le32(&zip[eocd]) != 0x06054B50) --eocd;
    size_t cd = Le32(&zip[eocd + 16]);
    unsigned long long total = 0;
    std::vector<unsigned char> out(1 << 20);
    for (int r = 0; r < repeat; ++r) {
        size_t p = cd;
        while (p + 46 <= zip.size() && Le32(&zip[p]) == 0x02014B50) {
            unsigned method = Le16(&zip[p + 10]);
            unsigned long csize = Le32(&zip[p + 20]);
            unsigned nameLen = Le16(&zip[p + 28]), extraLen = Le16(&zip[p + 30]), commentLen = Le16(&zip[p + 32]);
            size_t local = Le32(&zip[p + 42]);
            // The local header's own lengths place the data, as its extra field can differ from
            // the central one.
            size_t data = local + 30 + Le16(&zip[local + 26]) + Le16(&zip[local + 28]);
            if (method == 8) {
                z_stream s;
                memset(&s, 0, sizeof s);
                // Negative window bits select raw deflate: ZIP members carry no zlib header.
                inflateInit2(&s, -15);
                s.next_in = &zip[data];
                s.avail_in = (uInt)csize;
                int rc;
                do {
                    // Output is overwritten each round because only its size counts; 2.5 MiB takes
                    // three rounds.
                    s.next_out = out.data();
                    s.avail_out = (uInt)out.size();
                    rc = inflate(&s, Z_NO_FLUSH);
                    total += out.size() - s.avail_out;
                } while (rc == Z_OK);
                inflateEnd(&s);
            } else {
                total += csize;
            }
            p += 46 + nameLen + extraLen + commentLen;
        }
    }
    printf("%llu bytes inflated\n", total);
    return 0;
}
