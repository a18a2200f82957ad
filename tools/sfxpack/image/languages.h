// SPDX-License-Identifier: Zlib
// The languages a package can speak: each one's texts for the stub's string
// table (strings 1 to 11) and its two dialogs, the Windows language it is
// filed under, the ANSI code page its users' Windows shows it in, and how
// much taller its dialogs' texts are than the Spanish ones.
#ifndef SFXPACK_LANGUAGES_H
#define SFXPACK_LANGUAGES_H

#include <cstdint>
#include <string>
#include <vector>

namespace sfxpack {

enum { STUB_STRING_COUNT = 11 };

struct Language {
    const char* code;  // as --language takes it: "es", "pt-BR"
    const char* name;  // in English, for the help
    // The Windows language of the country most of its users live in
    // (0x040C French - France); the package files a language under it,
    // or under the language alone (primary id, neutral sublanguage: every
    // country) when it is the fallback.
    uint16_t langId;
    int codePage;  // the ANSI code page of its users' Windows
    const char* strings[STUB_STRING_COUNT];  // UTF-8, strings 1 to 11
    const char* progressText;  // the progress dialog's static text
    const char* passwordText;  // the password dialog's static text
    const char* okText;        // the password dialog's button 1
    // Dialog units added to the height of both dialogs' text
    // (the controls below it move down, the dialog grows), where the text
    // needs more lines than the Spanish one at 96 or 120 DPI.
    int progressGrow, passwordGrow;
};

// Every language, the stub's own (Spanish) first.
const std::vector<Language>& Languages();

// The ids of the language's other countries (French - Canada, ...), under
// which a package also files it when it is not the fallback: Windows matches
// a user's language with its country, so these users see it too.
const std::vector<uint16_t>& OtherCountries(const Language& l);

// By code, without regard to ASCII case ("PT-br"); null when unknown.
const Language* FindLanguage(const std::string& code);

// "es,en,fr": the codes in order, each known and given once; the first is
// the fallback. False with the reason otherwise.
bool ParseLanguageList(const std::string& list, std::vector<const Language*>* out, std::string* error);

// What a list asks of Windows that it may not give, as warnings: English
// listed after the fallback (Windows shows it before the fallback to users
// of the other languages), and a product name with characters beyond ASCII
// in a package whose code page is not that of a listed language's users
// (they see its bytes in their own code page).
void CheckLanguages(const std::vector<const Language*>& languages, const std::string& product, int codePage,
                    std::vector<std::string>* warnings);

// "es, en, fr, ..." for the help texts.
std::string LanguageCodesText();

// The stub's own language: a package of it alone is the stub's resources
// unchanged.
const Language& StubLanguage();

}  // namespace sfxpack

#endif
