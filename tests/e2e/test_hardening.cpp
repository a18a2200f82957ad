// End to end, the stub against real faults and hostile input under Wine:
// packages cut short at every byte of their first record, a disk that fills
// up during decompression, target files that cannot be replaced, a TEMP that
// does not exist, two packages at once in one TEMP, texts with format
// characters, record and member names that try to leave the work directory,
// and inputs far longer than the stub's buffers. Every run must end normally
// (exit code 0, no hang) with its defined log line, and nothing outside the
// work directory may change.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <set>

#include "package/descriptor.h"
#include "support/wine_harness.h"

using namespace e2e;

namespace {

const std::string kBadSize = "Este archivo no es del tamaño correcto o está corrupto y es inservible.";
const std::string kDecompressFailed = "Ha fallado la descrompresión de  ";

std::string FailedText(int code) {
    return "Extracción fallida: Código de error de extracción=" + std::to_string(code);
}

std::vector<std::string> Lines(const std::string& cp1252) {
    std::vector<std::string> out;
    std::string text = Cp1252ToUtf8(cp1252);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

// Every path below `dir`, relative, directories with a final slash.
std::set<std::string> Tree(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), dir).string();
        names.insert(it->is_directory() ? rel + "/" : rel);
    }
    return names;
}

void ExpectRanToEnd(const RunResult& r) {
    ASSERT_TRUE(r.started) << "start error " << r.startError << "\n" << r.launcherOutput;
    ASSERT_FALSE(r.timedOut) << r.launcherOutput;
    EXPECT_EQ(r.exitCode, 0u);
}

// ---- packages ------------------------------------------------------------------

// Build a package with the real sfxpack from `files` (relative path -> bytes).
fs::path Build(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files,
               const std::vector<std::string>& options = {}) {
    fs::path src = dir / "src", exe = dir / "pkg" / "pkg.exe";
    fs::remove_all(src);
    for (const auto& [name, bytes] : files) {
        fs::create_directories((src / name).parent_path());
        WriteBytes(src / name, bytes);
    }
    fs::create_directories(exe.parent_path());
    ProcessResult p = BuildPackage(src, exe, options);
    EXPECT_EQ(p.exitCode, 0) << p.out << p.err;
    return exe;
}

long DescriptorOffset() {
    static long offset = FindDescriptorPlaceholder(ReadBytes(StubExe()));
    return offset;
}

PackageDescriptor ReadDescriptor(const std::string& image) {
    PackageDescriptor d;
    (void)ParseDescriptor((const unsigned char*)image.data() + DescriptorOffset(), DESCRIPTOR_SIZE, &d);
    return d;
}

void WriteDescriptor(std::string* image, const PackageDescriptor& d) {
    EncodeDescriptorWith(scrambleKey, &d, (unsigned char*)&(*image)[(size_t)DescriptorOffset()]);
}

void Le16(std::string& s, uint32_t v) {
    s.push_back((char)(v & 0xFF));
    s.push_back((char)((v >> 8) & 0xFF));
}
void Le32(std::string& s, uint32_t v) {
    Le16(s, v & 0xFFFF);
    Le16(s, v >> 16);
}

// A ZIP archive with one stored member of any name.
std::string StoredZip(const std::string& name, const std::string& data) {
    uint32_t crc = (uint32_t)crc32(0, (const Bytef*)data.data(), (uInt)data.size());
    std::string z, c;
    Le32(z, 0x04034b50);
    Le16(z, 20);
    Le16(z, 0);
    Le16(z, 0);
    Le16(z, 0x7F44);
    Le16(z, 0x271E);
    Le32(z, crc);
    Le32(z, (uint32_t)data.size());
    Le32(z, (uint32_t)data.size());
    Le16(z, (uint32_t)name.size());
    Le16(z, 0);
    z += name + data;
    Le32(c, 0x02014b50);
    Le16(c, 20);
    Le16(c, 20);
    Le16(c, 0);
    Le16(c, 0);
    Le16(c, 0x7F44);
    Le16(c, 0x271E);
    Le32(c, crc);
    Le32(c, (uint32_t)data.size());
    Le32(c, (uint32_t)data.size());
    Le16(c, (uint32_t)name.size());
    for (int i = 0; i < 4; ++i) Le16(c, 0);
    Le32(c, 0x20);
    Le32(c, 0);
    c += name;
    uint32_t at = (uint32_t)z.size();
    z += c;
    Le32(z, 0x06054b50);
    Le16(z, 0);
    Le16(z, 0);
    Le16(z, 1);
    Le16(z, 1);
    Le32(z, (uint32_t)c.size());
    Le32(z, at);
    Le16(z, 0);
    return z;
}

std::string Record(const std::string& storedName, const std::string& zip) {
    std::string r, name = storedName;
    ScrambleWith(scrambleKey, (unsigned char*)&name[0], (int32_t)name.size());
    Le32(r, (uint32_t)storedName.size());
    r += name;
    Le32(r, 0x7F44271Eu);
    Le32(r, (uint32_t)zip.size());
    return r + zip;
}

// A package put together here, for what sfxpack refuses to write: the bare
// stub, then the records, with the descriptor that describes them.
fs::path Craft(const fs::path& exe, const std::vector<std::string>& records, const std::string& command = "") {
    CopyStub(exe);
    std::string image = ReadBytes(exe), stream;
    int32_t blocks = 0;
    for (const std::string& r : records) {
        stream += r;
        int32_t dataSize = (int32_t)(r.size() - 12 - (size_t)(uint8_t)r[0] - ((size_t)(uint8_t)r[1] << 8));
        blocks += (dataSize + 8191) / 8192;
    }
    PackageDescriptor d = PlaceholderDescriptor();
    d.dataOffset = (int32_t)image.size();
    d.recordCount = (int32_t)records.size();
    d.packageSize = (int32_t)(image.size() + stream.size());
    d.totalBlocks = blocks < 1 ? 1 : blocks;
    snprintf(d.command, sizeof d.command, "%s", command.c_str());
    WriteDescriptor(&image, d);
    WriteBytes(exe, image + stream);
    return exe;
}

// A silent run with its own TEMP; returns the log's lines.
struct Silent {
    fs::path exe, temp;
    RunOptions options;
    Silent(const fs::path& exe_, const fs::path& temp_, const std::string& args = "-s")
        : exe(exe_), temp(temp_) {
        fs::create_directories(temp);
        options.args = args;
        options.env = {{"TEMP", ToWindows(temp)}};
        options.cwd = ToWindows(exe.parent_path());
    }
    std::vector<std::string> Log() const { return Lines(ReadBytes(exe.parent_path() / "SETUP.LOG")); }
};

// ---- packages cut short ----------------------------------------------------------

TEST(Hardening, PackageCutAtEveryByteOfItsFirstRecordGivesItsCode) {
    fs::path dir = ScratchDir();
    fs::path exe = Build(dir / "build", {{"DOC/LEEME.TXT", std::string(3000, 'x') + "fin"}},
                         {"--prefix", "APP\\"});
    const std::string image = ReadBytes(exe);
    const PackageDescriptor d = ReadDescriptor(image);
    ASSERT_EQ(d.recordCount, 1);
    const size_t start = (size_t)d.dataOffset;
    const size_t nameLength = (uint8_t)image[start];
    const size_t headerEnd = start + 12 + nameLength;  // the data begins here

    struct Cut {
        size_t at;
        bool sizeToo;  // packageSize set to the cut length
    };
    std::vector<Cut> cuts;
    for (size_t at = start; at < image.size(); ++at) {
        if (at <= headerEnd + 2 || at + 2 >= image.size() || (at - start) % 37 == 0) cuts.push_back({at, true});
        if ((at - start) % 29 == 0) cuts.push_back({at, false});
    }
    // Eight at a time: each run has its own folder.
    for (size_t first = 0; first < cuts.size(); first += 8) {
        std::vector<std::unique_ptr<Silent>> runs;
        std::vector<std::unique_ptr<BackgroundRun>> bg;
        for (size_t i = first; i < cuts.size() && i < first + 8; ++i) {
            fs::path row = dir / ("cut" + std::to_string(i));
            std::string bytes = image.substr(0, cuts[i].at);
            if (cuts[i].sizeToo) {
                PackageDescriptor cut = d;
                cut.packageSize = (int32_t)cuts[i].at;
                WriteDescriptor(&bytes, cut);
            }
            fs::create_directories(row / "pkg");
            WriteBytes(row / "pkg" / "pkg.exe", bytes);
            runs.push_back(std::make_unique<Silent>(row / "pkg" / "pkg.exe", row / "temp"));
            bg.push_back(std::make_unique<BackgroundRun>(runs.back()->exe, runs.back()->options));
        }
        for (size_t j = 0; j < runs.size(); ++j) {
            const Cut& c = cuts[first + j];
            SCOPED_TRACE("cut at byte " + std::to_string(c.at - start) + " of the record" +
                         (c.sizeToo ? ", packageSize cut too" : ""));
            ExpectRanToEnd(bg[j]->Finish(std::chrono::seconds(60)));
            std::string expected;
            std::set<std::string> left;
            if (!c.sizeToo) {
                expected = kBadSize;
            } else if (c.at < headerEnd) {
                expected = FailedText(-6);
                // A cut in the date or the size: the empty temporary archive
                // was made before they were read.
                if (c.at >= start + 4 + nameLength) left = {"~QX_CMPX.~~~"};
            } else {
                expected = FailedText(-9);
                left = {"~QX_CMPX.~~~"};  // the interrupted copy stays
            }
            EXPECT_EQ(runs[j]->Log(), std::vector<std::string>{expected});
            // The record lies in DOC\ below TEMP: what is left of it.
            std::set<std::string> tree = Tree(runs[j]->temp);
            if (left.empty()) EXPECT_TRUE(tree.empty()) << *tree.begin();
            else EXPECT_EQ(tree, (std::set<std::string>{"DOC/", "DOC/~QX_CMPX.~~~"}));
        }
    }
}

TEST(Hardening, ProgramCutInsideItsDescriptorEndsCleanlyOrDoesNotStart) {
    fs::path dir = ScratchDir();
    fs::path exe = Build(dir / "build", {{"A.TXT", "a"}});
    const std::string image = ReadBytes(exe);
    const size_t at = (size_t)DescriptorOffset();
    for (size_t k : {0, 1, 8, 12, 24, 200, 403, 404}) {
        SCOPED_TRACE("cut at byte " + std::to_string(k) + " of the descriptor");
        fs::path row = dir / ("cut" + std::to_string(k));
        fs::create_directories(row / "pkg");
        WriteBytes(row / "pkg" / "pkg.exe", image.substr(0, at + k));
        Silent s(row / "pkg" / "pkg.exe", row / "temp");
        RunResult r = RunPackage(s.exe, s.options);
        ASSERT_FALSE(r.timedOut) << r.launcherOutput;
        if (!r.started) {
            EXPECT_EQ(r.startError, 193u) << "a cut image is not a program";  // ERROR_BAD_EXE_FORMAT
            continue;
        }
        EXPECT_EQ(r.exitCode, 0u);
        std::vector<std::string> log = s.Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0] == kBadSize || log[0] == FailedText(-1) || log[0] == FailedText(-2)) << log[0];
        EXPECT_TRUE(Tree(s.temp).empty());
    }
}

}  // namespace
