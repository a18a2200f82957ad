// SPDX-License-Identifier: Zlib
// String-table blocks and dialog templates, and a package's languages.
//
// Format notes. A string-table block holds 16 strings, each a 16-bit count
// of UTF-16 units followed by them (no terminator; an empty string is a
// count of 0). A DLGTEMPLATE is: style, extended style (32 bits each), the
// number of controls, x, y, cx, cy (16 bits each), then the menu, the class
// (each 0x0000 for none, 0xFFFF and an ordinal, or a NUL-terminated UTF-16
// name) and the title; with DS_SETFONT the point size and the face name.
// Each control starts on a 4-byte boundary: style, extended style, x, y,
// cx, cy, id, class and title (name or ordinal), and a 16-bit count of
// extra bytes that follow.
#include "sfxpack/image/text_resources.h"

#include <algorithm>
#include <cstdio>

#include "sfxpack/base/byte_cursor.h"
#include "sfxpack/base/utf8.h"

namespace sfxpack {
namespace {

enum { DS_SETFONT_STYLE = 0x40, IDOK_CONTROL = 1 };

bool ReadName(ByteReader& r, DialogName* n) {
    uint16_t first;
    if (!r.U16(&first)) return false;
    if (first == 0xFFFF) {
        n->isOrdinal = true;
        return r.U16(&n->ordinal);
    }
    for (uint16_t c = first; c != 0;) {
        n->text += (char16_t)c;
        if (!r.U16(&c)) return false;
    }
    return true;
}

bool ReadText(ByteReader& r, std::u16string* s) {
    for (;;) {
        uint16_t c;
        if (!r.U16(&c)) return false;
        if (c == 0) return true;
        *s += (char16_t)c;
    }
}

void WriteText(ByteWriter& w, const std::u16string& s) {
    for (char16_t c : s) w.U16(c);
    w.U16(0);
}

void WriteName(ByteWriter& w, const DialogName& n) {
    if (n.isOrdinal) {
        w.U16(0xFFFF);
        w.U16(n.ordinal);
    } else {
        WriteText(w, n.text);
    }
}

bool Is(const Resource& r, uint16_t type, uint16_t id) {
    return !r.type.named && r.type.id == type && !r.name.named && r.name.id == id;
}

// A translated dialog: the title, the text and the OK button's label, the
// text `grow` dialog units taller (the controls below it and the dialog
// with it).
bool Translate(const Resource& base, const std::u16string& title, const std::u16string& text, const char* okText,
               int grow, Resource* out, std::string* error) {
    DialogTemplate d;
    if (!DecodeDialog(base.data.data(), base.data.size(), &d, error)) return false;
    DialogControl* t = d.Control(DIALOG_TEXT_ID);
    if (t == nullptr || t->title.isOrdinal) {
        *error = "dialog " + base.name.Text() + " has no text control " + std::to_string((int)DIALOG_TEXT_ID);
        return false;
    }
    d.title = title;
    t->title.text = text;
    if (okText != nullptr) {
        DialogControl* ok = d.Control(IDOK_CONTROL);
        if (ok == nullptr || ok->title.isOrdinal) {
            *error = "dialog " + base.name.Text() + " has no OK button";
            return false;
        }
        ok->title.text = Utf16Of(okText);
    }
    if (grow > 0) {
        int below = t->y + t->cy;
        for (DialogControl& c : d.controls)
            if (&c != t && c.y >= below) c.y = (int16_t)(c.y + grow);
        t->cy = (int16_t)(t->cy + grow);
        d.cy = (int16_t)(d.cy + grow);
    }
    *out = base;
    out->data = EncodeDialog(d);
    return true;
}

}  // namespace

DialogControl* DialogTemplate::Control(uint16_t id) {
    for (DialogControl& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

bool DecodeDialog(const unsigned char* data, size_t size, DialogTemplate* out, std::string* error) {
    *out = DialogTemplate();
    ByteReader r(data, size);
    uint16_t count = 0, x = 0, y = 0, cx = 0, cy = 0;
    r.U32(&out->style);
    if (!r.failed() && (out->style >> 16) == 0xFFFF) {
        *error = "an extended dialog template (DLGTEMPLATEEX)";
        return false;
    }
    r.U32(&out->exStyle);
    r.U16(&count);
    r.U16(&x), r.U16(&y), r.U16(&cx), r.U16(&cy);
    out->x = (int16_t)x, out->y = (int16_t)y, out->cx = (int16_t)cx, out->cy = (int16_t)cy;
    bool ok = !r.failed() && ReadName(r, &out->menu) && ReadName(r, &out->cls) && ReadText(r, &out->title);
    out->hasFont = (out->style & DS_SETFONT_STYLE) != 0;
    if (ok && out->hasFont) ok = r.U16(&out->pointSize) && ReadText(r, &out->face);
    for (uint16_t i = 0; ok && i < count; ++i) {
        ok = r.Seek((r.pos() + 3) & ~(size_t)3);
        DialogControl c;
        uint16_t extra = 0;
        ok = ok && r.U32(&c.style) && r.U32(&c.exStyle) && r.U16(&x) && r.U16(&y) && r.U16(&cx) && r.U16(&cy) &&
             r.U16(&c.id) && ReadName(r, &c.cls) && ReadName(r, &c.title) && r.U16(&extra) && r.Bytes(extra, &c.extra);
        c.x = (int16_t)x, c.y = (int16_t)y, c.cx = (int16_t)cx, c.cy = (int16_t)cy;
        out->controls.push_back(c);
    }
    if (!ok) {
        *error = "a dialog template that ends early";
        return false;
    }
    for (size_t at = r.pos(); at < size; ++at)
        if (data[at] != 0) {
            *error = "a dialog template with bytes after its last control";
            return false;
        }
    out->padding = size - r.pos();
    return true;
}

std::vector<unsigned char> EncodeDialog(const DialogTemplate& d) {
    ByteWriter w;
    w.U32(d.style);
    w.U32(d.exStyle);
    w.U16((uint16_t)d.controls.size());
    w.U16((uint16_t)d.x), w.U16((uint16_t)d.y), w.U16((uint16_t)d.cx), w.U16((uint16_t)d.cy);
    WriteName(w, d.menu);
    WriteName(w, d.cls);
    WriteText(w, d.title);
    if (d.hasFont) {
        w.U16(d.pointSize);
        WriteText(w, d.face);
    }
    for (const DialogControl& c : d.controls) {
        w.AlignTo(4);
        w.U32(c.style);
        w.U32(c.exStyle);
        w.U16((uint16_t)c.x), w.U16((uint16_t)c.y), w.U16((uint16_t)c.cx), w.U16((uint16_t)c.cy);
        w.U16(c.id);
        WriteName(w, c.cls);
        WriteName(w, c.title);
        w.U16((uint16_t)c.extra.size());
        w.Append(c.extra);
    }
    w.Zeros(d.padding);
    return w.bytes;
}

bool DecodeStringBlock(const unsigned char* data, size_t size, std::u16string out[16], std::string* error) {
    ByteReader r(data, size);
    for (int i = 0; i < 16; ++i) {
        out[i].clear();
        uint16_t n = 0;
        if (!r.U16(&n) || n > r.remaining() / 2) {
            *error = "a string-table block that ends early";
            return false;
        }
        for (uint16_t k = 0; k < n; ++k) {
            uint16_t c = 0;
            r.U16(&c);
            out[i] += (char16_t)c;
        }
    }
    return true;
}

std::vector<unsigned char> EncodeStringBlock(const std::u16string strings[16]) {
    ByteWriter w;
    for (int i = 0; i < 16; ++i) {
        w.U16((uint16_t)strings[i].size());
        for (char16_t c : strings[i]) w.U16(c);
    }
    return w.bytes;
}

std::u16string Utf16Of(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0xFFFD;
        size_t n = DecodeUtf8(utf8, i, &cp);
        i += n ? n : 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += (char16_t)(0xD800 + (cp >> 10));
            out += (char16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            out += (char16_t)cp;
        }
    }
    return out;
}

std::string Utf8Of(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        AppendUtf8(&out, c);
    }
    return out;
}

uint16_t FiledLanguageId(const Language& l, bool fallback) {
    // Spanish beside other languages answers to Spain's modern id, the one
    // Windows gives its users there (the stub's own 0x040A is the
    // traditional sort, which no user has by default).
    if (!fallback) return &l == &StubLanguage() ? 0x0C0A : l.langId;
    return (uint16_t)(l.langId & 0x3FF);
}

bool MakeTextResources(const Language& l, const TextResources& base, TextResources* out, std::string* error) {
    if (&l == &StubLanguage()) {
        *out = base;
        return true;
    }
    std::u16string block[16];
    if (!DecodeStringBlock(base.strings.data.data(), base.strings.data.size(), block, error)) return false;
    for (int i = 0; i < STUB_STRING_COUNT; ++i) block[i + 1] = Utf16Of(l.strings[i]);
    out->strings = base.strings;
    out->strings.data = EncodeStringBlock(block);
    std::u16string title = Utf16Of(l.strings[0]);
    return Translate(base.progress, title, Utf16Of(l.progressText), nullptr, l.progressGrow, &out->progress,
                     error) &&
           Translate(base.password, title, Utf16Of(l.passwordText), l.okText, l.passwordGrow, &out->password, error);
}

bool IsTextResource(const Resource& r) {
    if (!r.type.named && r.type.id == RT_STRING_TYPE) return true;
    return Is(r, RT_DIALOG_TYPE, PROGRESS_DIALOG_ID) || Is(r, RT_DIALOG_TYPE, PASSWORD_DIALOG_ID);
}

bool FindStubTexts(const std::vector<Resource>& resources, TextResources* out, std::string* error) {
    // The Spanish ones: the language whose string block reads as Spanish
    // (a package may carry others beside it, or in place of it).
    std::vector<std::string> codes = ReadLanguages(resources);
    bool found = false;
    uint16_t language = 0;
    size_t block = 0;
    for (const Resource& r : resources) {
        if (!Is(r, RT_STRING_TYPE, STRING_BLOCK_ID)) continue;
        if (codes[block++] == StubLanguage().code) {
            out->strings = r;
            language = r.language;
            found = true;
            break;
        }
    }
    bool p = false, w = false;
    for (const Resource& r : resources) {
        if (r.language != language) continue;
        if (!p && Is(r, RT_DIALOG_TYPE, PROGRESS_DIALOG_ID)) out->progress = r, p = true;
        if (!w && Is(r, RT_DIALOG_TYPE, PASSWORD_DIALOG_ID)) out->password = r, w = true;
    }
    if (found && p && w) return true;
    *error = std::string("no Spanish ") + (!found ? "string table"
                                                   : !p ? "progress dialog (" + std::to_string(PROGRESS_DIALOG_ID) + ")"
                                                        : "password dialog (" + std::to_string(PASSWORD_DIALOG_ID) + ")");
    return false;
}

bool ApplyLanguages(std::vector<Resource>* resources, const std::vector<const Language*>& languages,
                    const TextResources& base, std::string* error) {
    if (languages.empty()) return true;
    // Spanish alone where the texts are Spanish alone already: the stub's
    // resources stay as they are, byte for byte.
    const bool stubOnly = languages.size() == 1 && languages[0] == &StubLanguage();
    if (stubOnly && ReadLanguages(*resources) == std::vector<std::string>{StubLanguage().code}) return true;
    std::vector<Resource> kept;
    for (Resource& r : *resources)
        if (!IsTextResource(r)) kept.push_back(std::move(r));
    for (size_t i = 0; i < languages.size(); ++i) {
        TextResources t;
        if (!MakeTextResources(*languages[i], base, &t, error)) return false;
        // One language alone is the only choice: filed under its country.
        const bool fallback = i == 0 && languages.size() > 1;
        uint16_t id = FiledLanguageId(*languages[i], fallback);
        if (languages.size() == 1) id = languages[i]->langId;
        for (Resource* r : {&t.strings, &t.progress, &t.password}) {
            r->language = id;
            kept.push_back(std::move(*r));
            // The other countries' users of a language that is not the
            // fallback: the same bytes, filed under their ids as well.
            if (languages.size() == 1 || fallback) continue;
            const size_t own = kept.size() - 1;
            for (uint16_t country : OtherCountries(*languages[i])) {
                if (country == id) continue;
                Resource alias = kept[own];
                alias.language = country;
                alias.sharesDataWith = (int)own;
                kept.push_back(std::move(alias));
            }
        }
    }
    *resources = std::move(kept);
    return true;
}

void ShareIdenticalTexts(std::vector<Resource>* resources) {
    std::vector<Resource>& list = *resources;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!IsTextResource(list[i]) || list[i].sharesDataWith >= 0) continue;
        for (size_t j = 0; j < i; ++j)
            if (IsTextResource(list[j]) && list[j].sharesDataWith < 0 && list[j].data == list[i].data) {
                list[i].sharesDataWith = (int)j;
                break;
            }
    }
}

std::vector<std::string> ReadLanguages(const std::vector<Resource>& resources) {
    std::vector<std::string> out;
    for (const Resource& r : resources) {
        if (!Is(r, RT_STRING_TYPE, STRING_BLOCK_ID)) continue;
        std::u16string block[16];
        std::string why, code;
        if (DecodeStringBlock(r.data.data(), r.data.size(), block, &why)) {
            for (const Language& l : Languages()) {
                bool same = true;
                for (int i = 0; same && i < STUB_STRING_COUNT; ++i) same = block[i + 1] == Utf16Of(l.strings[i]);
                if (same) {
                    code = l.code;
                    break;
                }
            }
        }
        if (code.empty()) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%04X", (unsigned)r.language);
            code = hex;
        }
        // One text filed under several countries is one language.
        if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
    }
    return out;
}

}  // namespace sfxpack
