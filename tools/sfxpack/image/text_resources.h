// SPDX-License-Identifier: Zlib
// The stub's texts as resources: its string table's block of strings 1 to
// 11 (RT_STRING, id 1) and its two dialogs (RT_DIALOG), read and
// written; a package's languages written from the language table, and read
// back from a package's resources.
//
// Windows picks a resource in the user's display language when a program
// carries several, trying in order: the language-neutral one, the user's
// language (and, in Wine and newer Windows, the user's language without its
// country), English (United States), and last the first one in the
// directory. So the fallback is filed under its language alone (primary
// id, neutral sublanguage), which sorts before every language filed with a
// country, and the other languages each under its main country and, sharing
// those bytes, under its other countries.
#ifndef SFXPACK_TEXT_RESOURCES_H
#define SFXPACK_TEXT_RESOURCES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/resource_ids.h"
#include "sfxpack/image/languages.h"
#include "sfxpack/image/pe_resources.h"

namespace sfxpack {

enum {
    STRING_BLOCK_ID = 1,  // strings 0 to 15: the stub's 1 to 11
    PROGRESS_DIALOG_ID = SFX_PROGRESS_DIALOG,
    PASSWORD_DIALOG_ID = SFX_PASSWORD_DIALOG,
    DIALOG_TEXT_ID = SFX_DIALOG_TEXT,  // the static text of both dialogs
};

// A name or an ordinal, as a dialog template holds its menu, class and
// control titles.
struct DialogName {
    bool isOrdinal = false;
    uint16_t ordinal = 0;
    std::u16string text;
};

struct DialogControl {
    uint32_t style = 0, exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint16_t id = 0;
    DialogName cls, title;
    std::vector<unsigned char> extra;
};

// A DLGTEMPLATE (the classic form a resource compiler writes; DLGTEMPLATEEX
// is refused).
struct DialogTemplate {
    uint32_t style = 0, exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    DialogName menu, cls;
    std::u16string title;
    bool hasFont = false;  // DS_SETFONT
    uint16_t pointSize = 0;
    std::u16string face;
    std::vector<DialogControl> controls;
    size_t padding = 0;  // zero bytes after the last control
    DialogControl* Control(uint16_t id);
};

bool DecodeDialog(const unsigned char* data, size_t size, DialogTemplate* out, std::string* error);
std::vector<unsigned char> EncodeDialog(const DialogTemplate& d);

// A string-table block: its 16 strings, empty ones included.
bool DecodeStringBlock(const unsigned char* data, size_t size, std::u16string out[16], std::string* error);
std::vector<unsigned char> EncodeStringBlock(const std::u16string strings[16]);

// UTF-8 and UTF-16 (the translations are well-formed UTF-8).
std::u16string Utf16Of(const std::string& utf8);
std::string Utf8Of(const std::u16string& utf16);

// The language a package files `l` under: its country's, or its own alone
// when it is the fallback.
uint16_t FiledLanguageId(const Language& l, bool fallback);

// The resources of one language: a string block and the two dialogs, made
// from the Spanish ones (`base`: the stub's, kept byte for byte for
// Spanish) with the language's texts and taller texts where it needs them.
struct TextResources {
    Resource strings, progress, password;
};
bool MakeTextResources(const Language& l, const TextResources& base, TextResources* out, std::string* error);

// The Spanish text resources among `resources`: the string block that reads
// as Spanish and the dialogs of its language. False with the reason when
// one is missing (a package built without Spanish).
bool FindStubTexts(const std::vector<Resource>& resources, TextResources* out, std::string* error);

// `resources` with their string table and both dialogs replaced by
// those of `languages` (the first the fallback), made from `base`. An empty
// list, or Spanish alone where the texts are Spanish alone already, leaves
// them untouched.
bool ApplyLanguages(std::vector<Resource>* resources, const std::vector<const Language*>& languages,
                    const TextResources& base, std::string* error);

// The languages of a package's string table, in the order of its directory
// (so the fallback first): each table's code, or its language id as
// "0x0419" when its texts are none of the table's.
std::vector<std::string> ReadLanguages(const std::vector<Resource>& resources);

// Text resources with the same bytes as an earlier one share its data (a
// package's texts read back, to be written again as compactly).
void ShareIdenticalTexts(std::vector<Resource>* resources);

// True for the resources ApplyLanguages replaces.
bool IsTextResource(const Resource& r);

}  // namespace sfxpack

#endif
