// SPDX-License-Identifier: Zlib
// Writing the --json documents.
#include "sfxpack/base/json.h"

#include <cstdio>

#include "sfxpack/base/messages.h"
#include "sfxpack/base/utf8.h"

namespace sfxpack {
namespace {

// A value on one line: objects and arrays with ", " between their members.
void WriteInline(const Json& v, std::string* out) {
    if (v.is_object()) {
        *out += '{';
        bool first = true;
        for (const auto& member : v.items()) {
            if (!first) *out += ", ";
            first = false;
            *out += JsonString(member.key()) + ": ";
            WriteInline(member.value(), out);
        }
        *out += '}';
    } else if (v.is_array()) {
        *out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) *out += ", ";
            WriteInline(v[i], out);
        }
        *out += ']';
    } else if (v.is_string()) {
        *out += JsonString(v.get_ref<const std::string&>());
    } else {
        *out += v.dump();  // null, true, false and numbers as JSON has them
    }
}

// An array whose members each take a line of their own, `indent` spaces in.
void WriteLines(const Json& array, const std::string& indent, std::string* out) {
    *out += '[';
    for (size_t i = 0; i < array.size(); ++i) {
        *out += i ? ",\n" : "\n";
        *out += indent + "  ";
        WriteInline(array[i], out);
    }
    *out += "\n" + indent + "]";
}

bool IsArrayOfObjects(const Json& v) {
    if (!v.is_array() || v.empty()) return false;
    for (const Json& e : v)
        if (!e.is_object()) return false;
    return true;
}

}  // namespace

Json TextOrNull(const std::string& text) { return text.empty() ? Json() : Json(text); }

std::string JsonDocument(const Json& document) {
    std::string out;
    if (document.is_object() && !document.empty()) {
        out += '{';
        bool first = true;
        for (const auto& member : document.items()) {
            out += first ? "\n  " : ",\n  ";
            first = false;
            out += JsonString(member.key()) + ": ";
            if (IsArrayOfObjects(member.value())) WriteLines(member.value(), "  ", &out);
            else WriteInline(member.value(), &out);
        }
        out += "\n}";
    } else if (document.is_array() && !document.empty()) {
        WriteLines(document, "", &out);
    } else {
        WriteInline(document, &out);
    }
    return out + "\n";
}

std::string JsonString(const std::string& text) {
    // JSON holds Unicode text: bytes that are not UTF-8 are shown as \xNN.
    const std::string utf8 = IsUtf8(text) ? text : Shown(text);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

}  // namespace sfxpack
