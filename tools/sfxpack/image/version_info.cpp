// SPDX-License-Identifier: Zlib
// VS_VERSIONINFO, written and read.
//
// Format notes: the resource is a tree of nodes, each 32-bit aligned from
// the resource's start: u16 wLength (the node with its children, without
// the padding after it), u16 wValueLength (in bytes for binary values, in
// UTF-16 units, the NUL included, for text), u16 wType (0 binary, 1 text),
// the NUL-terminated UTF-16 key, padding to 4, the value, padding to 4, the
// children. The root "VS_VERSION_INFO" holds VS_FIXEDFILEINFO (52 bytes:
// signature 0xFEEF04BD, structure version, file version MS/LS, product
// version MS/LS, flags mask and flags, OS, type, subtype, date) and the
// children "StringFileInfo" (one "LLLLCCCC" table per language and code
// page, hex, whose children are the name/value strings) and "VarFileInfo"
// (its "Translation" value: u16 language, u16 code page per table).
#include "sfxpack/image/version_info.h"

#include <cctype>
#include <cstring>

#include "sfxpack/base/byte_cursor.h"
#include "sfxpack/base/utf8.h"

namespace sfxpack {

// The first seven in the order packages have always carried them, then the
// other standard names.
const char* const kVersionNames[VERSION_NAME_COUNT] = {
    "ProductName",   "ProductVersion", "FileVersion",     "CompanyName", "FileDescription", "LegalCopyright",
    "OriginalFilename", "InternalName", "Comments",      "LegalTrademarks", "PrivateBuild", "SpecialBuild"};

namespace {

enum {
    FIXED_SIZE = 52,
    FIXED_SIGNATURE = 0xFEEF04BD,
    FIXED_STRUCT_VERSION = 0x00010000,
    VS_FF_MASK = 0x3F,
    VS_FF_PRIVATEBUILD = 0x08,  // the flags that say PrivateBuild and SpecialBuild are there
    VS_FF_SPECIALBUILD = 0x20,
    VOS_NT_WINDOWS32 = 0x00040004,
    VFT_APP = 1,
    MAX_DEPTH = 4,  // root, StringFileInfo, table, string
};

// Strict UTF-8 to UTF-16: false on malformed input, and on a NUL (the
// strings are NUL-terminated).
bool Utf8ToUtf16(const std::string& s, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        size_t n = DecodeUtf8(s, i, &cp);
        if (n == 0 || cp == 0) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *out += (char16_t)(0xD800 + (cp >> 10));
            *out += (char16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            *out += (char16_t)cp;
        }
        i += n;
    }
    return true;
}

// UTF-16 to UTF-8 for display: a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(&out, cp);
    }
    return out;
}

std::u16string Ascii16(const char* s) {
    std::u16string u;
    for (; *s; ++s) u += (char16_t)*s;
    return u;
}

size_t BeginNode(ByteWriter& w, const std::u16string& key, uint16_t valueLength, uint16_t type) {
    w.AlignTo(4);
    size_t start = w.size();
    w.U16(0);
    w.U16(valueLength);
    w.U16(type);
    for (char16_t c : key) w.U16((uint16_t)c);
    w.U16(0);
    w.AlignTo(4);
    return start;
}

void EndNode(ByteWriter& w, size_t start) { w.Put16At(start, (uint16_t)(w.size() - start)); }

int KnownIndex(const std::string& name) {
    for (int i = 0; i < (int)VERSION_NAME_COUNT; ++i)
        if (name == kVersionNames[i]) return i;
    return -1;
}

struct Node {
    std::u16string key;
    uint16_t type = 0;
    std::vector<unsigned char> value;
    std::vector<Node> children;
};

// One node at r.pos(), within `end`; alignment is counted from the
// resource's start, as the reader's positions are.
bool ParseNode(ByteReader& r, size_t end, int depth, Node* out, std::string* error) {
    auto fail = [&](const std::string& why) {
        *error = "damaged version information: " + why;
        return false;
    };
    if (depth > (int)MAX_DEPTH) return fail("nested too deep");
    size_t start = r.pos();
    uint16_t length, valueLength, type;
    if (!r.U16(&length) || !r.U16(&valueLength) || !r.U16(&type)) return fail("cut short");
    if (length < 6 || length > end - start) return fail("a node longer than its parent");
    size_t nodeEnd = start + length;
    out->type = type;
    for (;;) {
        uint16_t c;
        if (r.pos() + 2 > nodeEnd || !r.U16(&c)) return fail("a key without its end");
        if (c == 0) break;
        out->key += (char16_t)c;
    }
    size_t at = (r.pos() + 3) & ~(size_t)3;
    if (at > nodeEnd) at = nodeEnd;
    size_t valueBytes = type == 1 ? 2u * valueLength : valueLength;
    if (valueBytes > nodeEnd - at) valueBytes = nodeEnd - at;  // writers differ in how they count
    r.Seek(at);
    r.Bytes(valueBytes, &out->value);
    for (;;) {
        size_t next = (r.pos() + 3) & ~(size_t)3;
        if (next + 6 > nodeEnd) break;
        r.Seek(next);
        Node child;
        if (!ParseNode(r, nodeEnd, depth + 1, &child, error)) return false;
        out->children.push_back(std::move(child));
    }
    r.Seek(nodeEnd);
    return true;
}

std::string TextValue(const std::vector<unsigned char>& v) {
    std::u16string s;
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        char16_t c = (char16_t)(v[i] | (v[i + 1] << 8));
        if (c == 0) break;
        s += c;
    }
    return Utf16ToUtf8(s);
}

}  // namespace

const std::string* VersionInfo::Get(const std::string& name) const {
    for (const auto& kv : strings)
        if (kv.first == name) return &kv.second;
    return nullptr;
}

void VersionInfo::Set(const std::string& name, const std::string& value) {
    for (auto it = strings.begin(); it != strings.end(); ++it)
        if (it->first == name) {
            if (value.empty()) strings.erase(it);
            else it->second = value;
            return;
        }
    if (value.empty()) return;
    int k = KnownIndex(name);
    auto it = strings.begin();
    while (k >= 0 && it != strings.end() && KnownIndex(it->first) >= 0 && KnownIndex(it->first) < k) ++it;
    if (k < 0) it = strings.end();
    strings.insert(it, {name, value});
}

bool ParseVersionAssignment(const std::string& arg, std::string* name, std::string* value, std::string* error) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
        *error = "--version-info needs NAME=VALUE, not \"" + arg + "\"";
        return false;
    }
    std::string n = arg.substr(0, eq);
    for (const char* known : kVersionNames) {
        if (n.size() == std::strlen(known)) {
            bool same = true;
            for (size_t i = 0; i < n.size() && same; ++i) same = std::tolower((unsigned char)n[i]) == std::tolower((unsigned char)known[i]);
            if (same) {
                *name = known;
                *value = arg.substr(eq + 1);
                return true;
            }
        }
    }
    std::string list;
    for (const char* known : kVersionNames) list += std::string(list.empty() ? "" : ", ") + known;
    *error = "--version-info: unknown name \"" + n + "\" (known: " + list + ")";
    return false;
}

bool CheckVersionAssignment(const std::string& arg, std::string* name, std::string* value, std::string* error) {
    if (!ParseVersionAssignment(arg, name, value, error)) return false;
    // A version text without numbers may take them from the other version:
    // that needs every assignment, and is checked when they are applied.
    VersionInfo scratch;
    uint16_t fixed[4];
    std::string why;
    if ((*name == "FileVersion" || *name == "ProductVersion") &&
        LeadingVersion(*value, fixed, &why) == VERSION_NUMBERS_NONE)
        scratch.Set(*name == "FileVersion" ? "ProductVersion" : "FileVersion", "0");
    return ApplyVersionAssignments({{*name, *value}}, &scratch, error);
}

bool ParseDottedVersion(const std::string& text, uint16_t out[4], std::string* error) {
    uint16_t v[4] = {0, 0, 0, 0};
    int parts = 0;
    size_t i = 0;
    bool ok = !text.empty();
    while (ok && i <= text.size()) {
        size_t dot = text.find('.', i);
        if (dot == std::string::npos) dot = text.size();
        std::string part = text.substr(i, dot - i);
        ok = parts < 4 && !part.empty() && part.size() <= 5 && part.find_first_not_of("0123456789") == std::string::npos &&
             std::stoul(part) <= 65535;
        if (ok) v[parts++] = (uint16_t)std::stoul(part);
        i = dot + 1;
    }
    if (!ok) {
        *error = "\"" + text + "\" is not a version: 1 to 4 numbers from 0 to 65535, separated by dots";
        return false;
    }
    std::memcpy(out, v, sizeof v);
    return true;
}

VersionNumbers LeadingVersion(const std::string& text, uint16_t out[4], std::string* error) {
    uint16_t v[4] = {0, 0, 0, 0};
    size_t i = 0;
    int parts = 0;
    while (parts < 4 && i < text.size() && std::isdigit((unsigned char)text[i])) {
        unsigned long n = 0;
        size_t start = i;
        while (i < text.size() && std::isdigit((unsigned char)text[i])) {
            if (n <= 65535) n = n * 10 + (unsigned long)(text[i] - '0');
            ++i;
        }
        if (n > 65535) {
            *error = "\"" + text + "\" starts with " + text.substr(start, i - start) +
                     ", above 65535, the most a part of the fixed version field holds";
            return VERSION_NUMBERS_TOO_BIG;
        }
        v[parts++] = (uint16_t)n;
        // A dot goes on only when a number follows it: "1.2." is 1.2.
        if (i + 1 < text.size() && text[i] == '.' && std::isdigit((unsigned char)text[i + 1])) ++i;
        else break;
    }
    if (parts == 0) return VERSION_NUMBERS_NONE;
    std::memcpy(out, v, sizeof v);
    return VERSION_NUMBERS_FOUND;
}

namespace {

// The fixed field of version `name` (FileVersion or ProductVersion) from
// its text, or from the other's when its own starts with no number.
bool SetFixedVersion(VersionInfo* info, bool isFile, std::string* error) {
    const char* name = isFile ? "FileVersion" : "ProductVersion";
    const char* otherName = isFile ? "ProductVersion" : "FileVersion";
    uint16_t* fixed = isFile ? info->fileVersion : info->productVersion;
    const std::string* text = info->Get(name);
    if (!text) {
        std::memset(fixed, 0, 4 * sizeof *fixed);
        return true;
    }
    std::string why;
    VersionNumbers n = LeadingVersion(*text, fixed, &why);
    const std::string* other = info->Get(otherName);
    if (n == VERSION_NUMBERS_NONE && other) n = LeadingVersion(*other, fixed, &why);
    if (n == VERSION_NUMBERS_FOUND) return true;
    if (n == VERSION_NUMBERS_NONE)
        why = "\"" + *text + "\" starts with no version number, and Windows' fixed version field needs one " +
              "(1 to 4 numbers from 0 to 65535, dots between, as in \"1.2.3 beta\"): start the text with one, " +
              "or give " + otherName + " as numbers";
    *error = std::string("--version-info ") + name + ": " + why;
    return false;
}

}  // namespace

bool ApplyVersionAssignments(const std::vector<std::pair<std::string, std::string>>& assignments, VersionInfo* info,
                             std::string* error) {
    bool file = false, product = false;
    // Versions that were one before (the same text) stay one.
    const std::string* fileBefore = info->Get("FileVersion");
    const std::string* productBefore = info->Get("ProductVersion");
    const bool wereOne = fileBefore && productBefore && *fileBefore == *productBefore;
    for (const auto& [name, value] : assignments) {
        std::u16string wide;
        if (!Utf8ToUtf16(value, &wide)) {
            *error = "--version-info " + name + ": the value is not UTF-8 text";
            return false;
        }
        if (wide.size() > VERSION_VALUE_MAX) {
            *error = "--version-info " + name + ": " + std::to_string(wide.size()) + " characters; at most " +
                     std::to_string((int)VERSION_VALUE_MAX) + " fit";
            return false;
        }
        file = file || name == "FileVersion";
        product = product || name == "ProductVersion";
        info->Set(name, value);
    }
    // One version given for a product with one version (none before, or the
    // two the same): the other follows it.
    if (file != product) {
        const char* given = file ? "FileVersion" : "ProductVersion";
        const char* other = file ? "ProductVersion" : "FileVersion";
        if ((info->Get(other) == nullptr || wereOne) && info->Get(given) != nullptr) {
            info->Set(other, *info->Get(given));
            // The one given is checked first, so that an error names it.
            return SetFixedVersion(info, file, error) && SetFixedVersion(info, !file, error);
        }
    }
    return (!file || SetFixedVersion(info, true, error)) && (!product || SetFixedVersion(info, false, error));
}

bool VersionNameGiven(const std::vector<std::pair<std::string, std::string>>& assignments, const std::string& name) {
    for (const auto& kv : assignments)
        if (kv.first == name) return true;
    return false;
}

void DefaultFileDescription(const std::vector<std::pair<std::string, std::string>>& assignments, VersionInfo* info) {
    if (VersionNameGiven(assignments, "FileDescription") || info->Get("FileDescription")) return;
    if (const std::string* product = info->Get("ProductName")) info->Set("FileDescription", *product);
}

std::vector<unsigned char> EncodeVersionInfo(const VersionInfo& info) {
    ByteWriter w;
    size_t root = BeginNode(w, Ascii16("VS_VERSION_INFO"), FIXED_SIZE, 0);
    w.U32(FIXED_SIGNATURE);
    w.U32(FIXED_STRUCT_VERSION);
    w.U32((uint32_t)info.fileVersion[0] << 16 | info.fileVersion[1]);
    w.U32((uint32_t)info.fileVersion[2] << 16 | info.fileVersion[3]);
    w.U32((uint32_t)info.productVersion[0] << 16 | info.productVersion[1]);
    w.U32((uint32_t)info.productVersion[2] << 16 | info.productVersion[3]);
    w.U32(VS_FF_MASK);
    // A release build, but for the strings that Windows documents as going
    // with a flag.
    w.U32((info.Get("PrivateBuild") ? (uint32_t)VS_FF_PRIVATEBUILD : 0u) |
          (info.Get("SpecialBuild") ? (uint32_t)VS_FF_SPECIALBUILD : 0u));
    w.U32(VOS_NT_WINDOWS32);
    w.U32(VFT_APP);
    w.U32(0);  // subtype
    w.U32(0);  // date, high
    w.U32(0);  // date, low: none, so the bytes stay reproducible
    if (!info.strings.empty()) {
        size_t sfi = BeginNode(w, Ascii16("StringFileInfo"), 0, 1);
        char table[9];
        std::snprintf(table, sizeof table, "%04X%04X", (unsigned)info.language, (unsigned)VERSION_CODE_PAGE);
        size_t st = BeginNode(w, Ascii16(table), 0, 1);
        for (const auto& [name, value] : info.strings) {
            std::u16string key, text;
            Utf8ToUtf16(name, &key);
            Utf8ToUtf16(value, &text);
            size_t s = BeginNode(w, key, (uint16_t)(text.size() + 1), 1);
            for (char16_t c : text) w.U16((uint16_t)c);
            w.U16(0);
            EndNode(w, s);
        }
        EndNode(w, st);
        EndNode(w, sfi);
    }
    size_t vfi = BeginNode(w, Ascii16("VarFileInfo"), 0, 1);
    size_t var = BeginNode(w, Ascii16("Translation"), 4, 0);
    w.U16(info.language);
    w.U16(VERSION_CODE_PAGE);
    EndNode(w, var);
    EndNode(w, vfi);
    EndNode(w, root);
    return w.bytes;
}

bool DecodeVersionInfo(const unsigned char* data, size_t size, VersionInfo* out, std::string* error) {
    *out = VersionInfo();
    ByteReader r(data, size);
    Node root;
    if (!ParseNode(r, size, 0, &root, error)) return false;
    if (root.key != Ascii16("VS_VERSION_INFO")) {
        *error = "damaged version information: no VS_VERSION_INFO";
        return false;
    }
    if (root.value.size() >= FIXED_SIZE) {
        ByteReader f(root.value.data(), root.value.size());
        uint32_t sig, sv, fms, fls, pms, pls;
        f.U32(&sig);
        f.U32(&sv);
        f.U32(&fms);
        f.U32(&fls);
        f.U32(&pms);
        f.U32(&pls);
        if (sig == FIXED_SIGNATURE) {
            uint16_t fv[4] = {(uint16_t)(fms >> 16), (uint16_t)fms, (uint16_t)(fls >> 16), (uint16_t)fls};
            uint16_t pv[4] = {(uint16_t)(pms >> 16), (uint16_t)pms, (uint16_t)(pls >> 16), (uint16_t)pls};
            std::memcpy(out->fileVersion, fv, sizeof fv);
            std::memcpy(out->productVersion, pv, sizeof pv);
        }
    }
    for (const Node& child : root.children) {
        if (child.key != Ascii16("StringFileInfo") || child.children.empty()) continue;
        // The table's key: the language in four hex digits, then the code page.
        const std::u16string& table = child.children[0].key;
        if (table.size() == 8) {
            uint16_t language = 0;
            bool hex = true;
            for (size_t i = 0; i < 4 && hex; ++i) {
                char16_t c = table[i];
                int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                hex = d >= 0;
                language = (uint16_t)(language << 4 | (d & 15));
            }
            if (hex) out->language = language;
        }
        for (const Node& s : child.children[0].children) out->strings.push_back({Utf16ToUtf8(s.key), TextValue(s.value)});
        break;
    }
    return true;
}

}  // namespace sfxpack
