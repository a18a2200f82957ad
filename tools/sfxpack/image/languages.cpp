// SPDX-License-Identifier: Zlib
// The translations of the stub's texts. Each keeps the Spanish text's
// placeholders in the same order ("%s" a name or path, "%d" a number) and
// its meaning, worded as that language's installers word it; the brand
// "Zandrel" stays. A loaded text must fit the stub's 128-byte buffers in
// its code page (the unit table checks every one).
#include "sfxpack/image/languages.h"

namespace sfxpack {
namespace {

// Order matters here: the first entry is what StubLanguage returns, and the rest follow in the
// order LanguageCodesText lists them. Each entry gives its code, its English name, a language id
// and a code page, then the eleven messages, which must stay in the same positions in every entry,
// since nothing but position tells them apart. The two longer prompts and the button text come
// after them. Polish alone uses code page 1250; the other nine use 1252. Other functions hand out
// pointers to these entries and compare them by address, so the table must not be copied or
// changed while running.
const std::vector<Language> kLanguages = {
    {"es", "Spanish", 0x040A, 1252,
     {"Autoextractor EXE de Zandrel",
      "No se encontró suficiente espacio en disco para extraer los archivos.",
      "Extracción fallida: Código de error de extracción=%d",
      "WinExec fallido: Código de error=%d",
      "No fue posible generar archivo de destino %s.  Error número: %d",
      "No fue posible abrir archivo de destino %s",
      "Se ha ingresado una contraseña incorrecta.",
      "Esto instalará %s. ¿Desea continuar?",
      "No fue posible generar el directorio %s.",
      "Este archivo no es del tamaño correcto o está corrupto y es inservible.",
      "Ha fallado la descrompresión de  %s. Es posible que no haya suficiente espacio libre en disco disponible en "
      "el directorio TEMP."},
     "Favor de esperar mientras Zandrel extrae los archivos que instalarán esta aplicación",
     "Favor de ingresar la contraseña requerida para extraer los archivos adjuntos .", "OK", 0, 0},
    {"en", "English", 0x0409, 1252,
     {"Zandrel EXE Self-Extractor",
      "There is not enough disk space to extract the files.",
      "Extraction failed. Extraction error code: %d",
      "The program could not be started. Error code: %d",
      "Could not create the destination file %s. Error number: %d",
      "Could not open the destination file %s.",
      "The password you entered is incorrect.",
      "This will install %s. Do you want to continue?",
      "Could not create the folder %s.",
      "This file does not have the right size or is damaged, and cannot be used.",
      "Could not decompress %s. There may not be enough free disk space in the TEMP folder."},
     "Please wait while Zandrel extracts the files that will install this application.",
     "Please enter the password required to extract the enclosed files.", "OK", 0, 0},
    {"fr", "French", 0x040C, 1252,
     {"Auto-extracteur EXE Zandrel",
      "Espace disque insuffisant pour extraire les fichiers.",
      "Échec de l'extraction. Code d'erreur d'extraction : %d",
      "Impossible de lancer le programme. Code d'erreur : %d",
      "Impossible de créer le fichier de destination %s. Numéro d'erreur : %d",
      "Impossible d'ouvrir le fichier de destination %s.",
      "Le mot de passe saisi est incorrect.",
      "Cette opération va installer %s. Voulez-vous continuer ?",
      "Impossible de créer le dossier %s.",
      "Ce fichier n'a pas la taille attendue ou il est endommagé : il est inutilisable.",
      "Échec de la décompression de %s. L'espace disque libre du dossier TEMP est peut-être insuffisant."},
     "Veuillez patienter pendant que Zandrel extrait les fichiers qui vont installer cette application.",
     "Saisissez le mot de passe requis pour extraire les fichiers joints.", "OK", 0, 0},
    {"de", "German", 0x0407, 1252,
     {"Zandrel EXE-Selbstentpacker",
      "Auf dem Datenträger ist nicht genügend Speicherplatz zum Entpacken der Dateien frei.",
      "Fehler beim Entpacken. Fehlercode: %d",
      "Das Programm konnte nicht gestartet werden. Fehlercode: %d",
      "Die Zieldatei %s konnte nicht erstellt werden. Fehlernummer: %d",
      "Die Zieldatei %s konnte nicht geöffnet werden.",
      "Das eingegebene Kennwort ist falsch.",
      "%s wird jetzt installiert. Möchten Sie fortfahren?",
      "Der Ordner %s konnte nicht erstellt werden.",
      "Diese Datei hat nicht die richtige Größe oder ist beschädigt und kann nicht verwendet werden.",
      "Fehler beim Entpacken von %s. Möglicherweise ist im TEMP-Ordner nicht genügend Speicherplatz frei."},
     "Bitte warten Sie, während Zandrel die Dateien entpackt, mit denen diese Anwendung installiert wird.",
     "Geben Sie das Kennwort ein, das zum Entpacken der beigefügten Dateien erforderlich ist.", "OK", 0, 0},
    {"pt-BR", "Portuguese (Brazil)", 0x0416, 1252,
     {"Autoextrator EXE da Zandrel",
      "Não há espaço suficiente em disco para extrair os arquivos.",
      "Falha na extração. Código de erro de extração: %d",
      "Não foi possível iniciar o programa. Código de erro: %d",
      "Não foi possível criar o arquivo de destino %s. Erro número: %d",
      "Não foi possível abrir o arquivo de destino %s.",
      "A senha digitada está incorreta.",
      "Isto instalará %s. Deseja continuar?",
      "Não foi possível criar a pasta %s.",
      "Este arquivo não tem o tamanho correto ou está corrompido e não pode ser usado.",
      "Falha ao descompactar %s. Talvez não haja espaço livre suficiente em disco na pasta TEMP."},
     "Aguarde enquanto o Zandrel extrai os arquivos que instalarão este aplicativo.",
     "Digite a senha necessária para extrair os arquivos anexados.", "OK", 0, 0},
    {"pt-PT", "Portuguese (Portugal)", 0x0816, 1252,
     {"Autoextrator EXE da Zandrel",
      "Não existe espaço suficiente no disco para extrair os ficheiros.",
      "A extração falhou. Código de erro de extração: %d",
      "Não foi possível iniciar o programa. Código de erro: %d",
      "Não foi possível criar o ficheiro de destino %s. Erro número: %d",
      "Não foi possível abrir o ficheiro de destino %s.",
      "A palavra-passe introduzida está incorreta.",
      "Isto irá instalar %s. Pretende continuar?",
      "Não foi possível criar a pasta %s.",
      "Este ficheiro não tem o tamanho correto ou está danificado e não pode ser utilizado.",
      "Falha ao descomprimir %s. Poderá não existir espaço livre suficiente no disco na pasta TEMP."},
     "Aguarde enquanto o Zandrel extrai os ficheiros que irão instalar esta aplicação.",
     "Introduza a palavra-passe necessária para extrair os ficheiros anexos.", "OK", 0, 0},
    {"it", "Italian", 0x0410, 1252,
     {"Autoestrattore EXE di Zandrel",
      "Spazio su disco insufficiente per estrarre i file.",
      "Estrazione non riuscita. Codice di errore di estrazione: %d",
      "Impossibile avviare il programma. Codice di errore: %d",
      "Impossibile creare il file di destinazione %s. Numero di errore: %d",
      "Impossibile aprire il file di destinazione %s.",
      "La password immessa non è corretta.",
      "Verrà installato %s. Continuare?",
      "Impossibile creare la cartella %s.",
      "Questo file non ha la dimensione corretta o è danneggiato e non può essere utilizzato.",
      "Decompressione di %s non riuscita. Lo spazio libero su disco nella cartella TEMP potrebbe non bastare."},
     "Attendere mentre Zandrel estrae i file che installeranno questa applicazione.",
     "Immettere la password necessaria per estrarre i file allegati.", "OK", 0, 0},
    {"ca", "Catalan", 0x0403, 1252,
     {"Autoextractor EXE de Zandrel",
      "No hi ha prou espai al disc per extreure els fitxers.",
      "L'extracció ha fallat. Codi d'error d'extracció: %d",
      "No s'ha pogut iniciar el programa. Codi d'error: %d",
      "No s'ha pogut crear el fitxer de destinació %s. Número d'error: %d",
      "No s'ha pogut obrir el fitxer de destinació %s.",
      "La contrasenya introduïda no és correcta.",
      "S'instal·larà %s. Voleu continuar?",
      "No s'ha pogut crear la carpeta %s.",
      "Aquest fitxer no té la mida correcta o està malmès i no es pot utilitzar.",
      "No s'ha pogut descomprimir %s. Pot ser que no hi hagi prou espai lliure al disc a la carpeta TEMP."},
     "Espereu mentre Zandrel extreu els fitxers que instal·laran aquesta aplicació.",
     "Introduïu la contrasenya necessària per extreure els fitxers adjunts.", "D'acord", 0, 0},
    {"nl", "Dutch", 0x0413, 1252,
     {"Zandrel EXE-zelfuitpakker",
      "Er is niet genoeg schijfruimte om de bestanden uit te pakken.",
      "Uitpakken mislukt. Foutcode bij het uitpakken: %d",
      "Het programma kan niet worden gestart. Foutcode: %d",
      "Kan het doelbestand %s niet maken. Foutnummer: %d",
      "Kan het doelbestand %s niet openen.",
      "Het ingevoerde wachtwoord is onjuist.",
      "Hiermee wordt %s geïnstalleerd. Wilt u doorgaan?",
      "Kan de map %s niet maken.",
      "Dit bestand heeft niet de juiste grootte of is beschadigd en kan niet worden gebruikt.",
      "Kan %s niet uitpakken. Mogelijk is er niet genoeg vrije schijfruimte in de map TEMP."},
     "Even geduld terwijl Zandrel de bestanden uitpakt waarmee deze toepassing wordt geïnstalleerd.",
     "Voer het wachtwoord in dat nodig is om de bijgevoegde bestanden uit te pakken.", "OK", 0, 0},
    {"pl", "Polish", 0x0415, 1250,
     {"Samorozpakowujący plik EXE Zandrel",
      "Za mało miejsca na dysku, aby wypakować pliki.",
      "Wypakowywanie nie powiodło się. Kod błędu wypakowywania: %d",
      "Nie można uruchomić programu. Kod błędu: %d",
      "Nie można utworzyć pliku docelowego %s. Numer błędu: %d",
      "Nie można otworzyć pliku docelowego %s.",
      "Wprowadzone hasło jest nieprawidłowe.",
      "Zostanie zainstalowany program %s. Czy chcesz kontynuować?",
      "Nie można utworzyć folderu %s.",
      "Ten plik ma nieprawidłowy rozmiar lub jest uszkodzony i nie można go użyć.",
      "Nie można rozpakować %s. Być może w folderze TEMP brakuje wolnego miejsca na dysku."},
     "Zaczekaj, aż Zandrel wypakuje pliki potrzebne do zainstalowania tej aplikacji.",
     "Wprowadź hasło wymagane do wypakowania załączonych plików.", "OK", 0, 0},
};

// Windows' language ids of each language's countries besides its main one.
const std::vector<std::pair<const char*, std::vector<uint16_t>>> kOtherCountries = {
    // Spain's traditional sort, Mexico, Guatemala, Costa Rica, Panama, the
    // Dominican Republic, Venezuela, Colombia, Peru, Argentina, Ecuador,
    // Chile, Uruguay, Paraguay, Bolivia, El Salvador, Honduras, Nicaragua,
    // Puerto Rico, the United States, Latin America.
    {"es", {0x040A, 0x080A, 0x100A, 0x140A, 0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A, 0x300A, 0x340A, 0x380A,
            0x3C0A, 0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A, 0x540A, 0x580A}},
    // The United Kingdom, Australia, Canada, New Zealand, Ireland, South
    // Africa, Jamaica, the Caribbean, Belize, Trinidad, Zimbabwe, the
    // Philippines, India, Malaysia, Singapore.
    {"en", {0x0809, 0x0C09, 0x1009, 0x1409, 0x1809, 0x1C09, 0x2009, 0x2409, 0x2809, 0x2C09, 0x3009, 0x3409, 0x4009,
            0x4409, 0x4809}},
    {"fr", {0x080C, 0x0C0C, 0x100C, 0x140C, 0x180C}},  // Belgium, Canada, Switzerland, Luxembourg, Monaco
    {"de", {0x0807, 0x0C07, 0x1007, 0x1407}},          // Switzerland, Austria, Luxembourg, Liechtenstein
    {"it", {0x0810}},                                  // Switzerland
    {"nl", {0x0813}},                                  // Belgium
};

// Folds A to Z only and leaves other bytes alone, whatever the locale, which is enough for codes
// made of ASCII letters and hyphens.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Compares a code as typed with one from the table, ignoring case. Both sides are folded because
// the table itself has capitals: "PT-br" matches "pt-BR".
bool SameCode(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    // The loop also ends when just one of the two runs out, so both must be at their end. "pt"
    // against "pt-BR" leaves the loop at i = 2 with '-' still to come and is no match; a bare "pt"
    // therefore selects neither Portuguese entry.
    return i == a.size() && b[i] == '\0';
}

}  // namespace

// The table is built during static initialization, so initializers of globals in other source
// files must not rely on it being filled yet.
const std::vector<Language>& Languages() { return kLanguages; }

// Bound to position 0, not to the code "es": putting another entry in front of the Spanish one
// would change the result.
const Language& StubLanguage() { return kLanguages[0]; }

// A language without a row of its own, such as Catalan, Polish or either Portuguese, gets an empty
// list, so callers can loop over the result without a test.
const std::vector<uint16_t>& OtherCountries(const Language& l) {
    // Static because a reference to it is returned; a local vector would be gone by the time the
    // caller reads it.
    static const std::vector<uint16_t> none;
    // The conversion to std::string makes this a comparison of characters; two plain char pointers
    // would be compared by address. Case counts here, unlike in SameCode, so a row's code must be
    // spelled exactly as in kLanguages.
    for (const auto& c : kOtherCountries)
        if (std::string(c.first) == l.code) return c.second;
    return none;
}

// The result points into the table, so one language gives the same pointer however its code is
// typed: "EN" and "en" yield equal addresses. ParseLanguageList finds repeats that way and
// CheckLanguages finds English. An unknown or empty code gives null.
const Language* FindLanguage(const std::string& code) {
    for (const Language& l : kLanguages)
        if (SameCode(code, l.code)) return &l;
    return nullptr;
}

// Adds warnings and refuses nothing. The entries must be pointers into the table, as
// ParseLanguageList makes them, because English is recognised by its address.
void CheckLanguages(const std::vector<const Language*>& languages, const std::string& product, int codePage,
                    std::vector<std::string>* warnings) {
    const Language* english = FindLanguage("en");
    // Starts at the second entry, since English in first place is just what the warning advises.
    // {es, en} gives one warning that names es; {en, es} and {es, fr} give none. An empty list
    // never reaches languages[0].
    for (size_t i = 1; i < languages.size(); ++i)
        if (languages[i] == english)
            warnings->push_back(std::string("--language: Windows shows English, not ") + languages[0]->code +
                                ", to users of languages the package lacks (it tries English before the fallback); "
                                "list en first to make that plain");
    bool ascii = true;
    // The bytes are read as unsigned char because a plain char may be signed; a byte such as 0xE9
    // would then be negative and pass for ASCII.
    for (unsigned char c : product) ascii = ascii && c < 0x80;
    // ASCII characters are the same bytes in code pages 1250 and 1252, so such a name reads alike
    // for users of every listed language.
    if (ascii) return;
    // One warning for each language whose page differs: a name written in 1252 for {es, fr, pl}
    // gives a single one, for pl.
    for (const Language* l : languages)
        if (l->codePage != codePage)
            warnings->push_back("--product: the name is written in code page " + std::to_string(codePage) +
                                "; users of " + l->code + " (code page " + std::to_string(l->codePage) +
                                ") see its characters beyond ASCII in theirs");
}

std::string LanguageCodesText() {
    std::string s;
    // The separator goes before each code but the first, giving "es, en, fr" and so on. It is made
    // a std::string first because two char pointers cannot be added.
    for (const Language& l : kLanguages) s += std::string(s.empty() ? "" : ", ") + l.code;
    return s;
}

// Keeps the languages in the order given, which matters to CheckLanguages: it takes the first as
// the fallback. On failure *out may hold the codes accepted so far ("es,xx" leaves es in it), so
// it is to be used only after true.
bool ParseLanguageList(const std::string& list, std::vector<const Language*>* out, std::string* error) {
    out->clear();
    // The end is tested after a code has been handled, so at least one is always looked at. An
    // empty list thus counts as one empty code and is refused, and success means *out has at least
    // one language.
    for (size_t at = 0;;) {
        size_t comma = list.find(',', at);
        // For "en,pt-BR" the first pass has at = 0 and comma = 2 and takes "en"; the second has at
        // = 3 and no comma and takes the rest, "pt-BR". Blanks are not trimmed: "es, en" looks up
        // " en", which is unknown.
        std::string code = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const Language* l = FindLanguage(code);
        // Has to come before the null test: an empty code is not found either, and would otherwise
        // be reported as an unknown language with nothing between the quotes.
        if (code.empty()) {
            *error = "--language \"" + list + "\": an empty language code (the list is CODE,CODE,...)";
            return false;
        }
        if (l == nullptr) {
            *error = "--language: unknown language \"" + code + "\" (known: " + LanguageCodesText() + ")";
            return false;
        }
        // Compares table entries instead of the typed text, so "es,ES" is caught as a repeat too.
        // The message shows the table's spelling.
        for (const Language* seen : *out)
            if (seen == l) {
                *error = std::string("--language: \"") + l->code + "\" is given twice";
                return false;
            }
        out->push_back(l);
        if (comma == std::string::npos) break;
        // After a trailing comma this equals the list's length, where substr still is valid and
        // returns an empty string. "es," is therefore refused for its empty second code instead of
        // being read as "es".
        at = comma + 1;
    }
    return true;
}

}  // namespace sfxpack
