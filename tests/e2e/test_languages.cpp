// SPDX-License-Identifier: Zlib
// End to end, packages in several languages: Windows (here Wine, with the
// user's locale set per run) picks the texts of the user's display language
// when the package has them and the fallback's otherwise. Each run answers
// the confirmation prompt, reads the hidden progress window and the password
// dialog, gives a wrong password and reads the message; a silent run of the
// same package writes that message to the log in the user's code page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "sfxpack/os/codepage.h"
#include "sfxpack/image/languages.h"
#include "support/gui_support.h"
#include "support/wine_harness.h"

using namespace e2e;
using namespace std::chrono;

namespace {

const std::string kProduct = "Demo 2.0";
const std::string kPassword = "Clave-42";

std::string Format(const std::string& text, const std::string& value) {
    std::string s = text;
    size_t at = s.find("%s");
    return at == std::string::npos ? s : s.replace(at, 2, value);
}

struct Package {
    fs::path dir, src, exe, temp;
    explicit Package(const std::string& row)
        : dir(ScratchDir() / row), src(dir / "src"), exe(dir / "pkg.exe"), temp(dir / "temp") {
        fs::create_directories(src);
        fs::create_directories(temp);
        WriteBytes(src / "a.txt", "extracted\r\n");
    }
    void Build(const std::string& languages) const {
        WriteBytes(dir / "password.txt", kPassword + "\n");
        std::vector<std::string> options = {"--product", kProduct, "--password-file", (dir / "password.txt").string()};
        if (!languages.empty()) options.insert(options.end(), {"--language", languages});
        ProcessResult r = BuildPackage(src, exe, options);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    RunOptions Options(const std::string& args, const std::string& locale) const {
        RunOptions o;
        o.args = args;
        o.env = {{"TEMP", ToWindows(temp)}};
        o.cwd = ToWindows(dir);
        o.lcAll = locale;
        o.timeout = seconds(60);
        return o;
    }
};

// The prompts, the progress window's texts and the wrong-password message of
// one run, in language `l`.
void ExpectDialogsIn(const Package& p, const std::string& locale, const sfxpack::Language& l) {
    const std::string title = l.strings[0];
    BackgroundRun run(p.exe, p.Options("", locale));
    unsigned pid = run.Pid();
    ASSERT_NE(pid, 0u);
    auto confirm = WaitDialog(pid);
    ASSERT_TRUE(confirm.has_value()) << "no confirmation prompt";
    ASSERT_EQ(confirm->kind, Dialog::kMessageBox) << confirm->text;
    EXPECT_EQ(confirm->window.title, title);
    EXPECT_EQ(confirm->text, Format(l.strings[7], kProduct));
    // The progress window exists, hidden, from the start.
    auto progress = FindProgressWindow(pid);
    ASSERT_TRUE(progress.has_value());
    // The stub's own caption ends in a blank; the translations' do not.
    EXPECT_EQ(progress->title, &l == &sfxpack::StubLanguage() ? title + " " : title);
    EXPECT_EQ(ControlText(progress->hwnd, 200).value_or("(gone)"), l.progressText);
    ASSERT_TRUE(PressButton(confirm->window.hwnd, 6));

    auto password = WaitDialog(pid, confirm->window.hwnd);
    ASSERT_TRUE(password.has_value()) << "no password dialog";
    ASSERT_EQ(password->kind, Dialog::kPassword) << password->text;
    EXPECT_EQ(password->window.title, title);
    EXPECT_EQ(password->text, l.passwordText);
    EXPECT_EQ(password->buttons, (std::vector<std::string>{l.okText}));
    ASSERT_TRUE(TypeText(password->window.hwnd, 104, "wrong"));
    ASSERT_TRUE(WaitControlText(password->window.hwnd, 104, "wrong"));
    ASSERT_TRUE(PressButton(password->window.hwnd, 1));

    auto wrong = WaitDialog(pid, password->window.hwnd);
    ASSERT_TRUE(wrong.has_value()) << "no message after the wrong password";
    EXPECT_EQ(wrong->window.title, title);
    EXPECT_EQ(wrong->text, l.strings[6]);
    ASSERT_TRUE(PressButton(wrong->window.hwnd, 1));
    RunResult r = run.Finish();
    EXPECT_FALSE(r.timedOut) << r.launcherOutput;
}

}  // namespace

TEST(Languages, WindowsShowsTheUsersLanguageOrTheFallback) {
    for (const char* name : {"en_US", "fr_FR", "de_DE", "es_ES", "it_IT", "pl_PL", "sv_SE", "fr_CA", "es_MX"})
        ASSERT_EQ(0, std::system(("locale -a | grep -qix " + std::string(name) + ".utf8").c_str()))
            << "the locale " << name << ".UTF-8 is missing (./run setup makes it)";
    const struct {
        const char* languages;  // --language; empty: none
        const char* locale;     // the user's
        const char* shown;
    } cases[] = {
        {"", "fr_FR.UTF-8", "es"},    // today's package: Spanish for everyone
        {"de", "fr_FR.UTF-8", "de"},  // one language: for everyone
        {"en,fr,de,es,pl", "en_US.UTF-8", "en"},
        {"en,fr,de,es,pl", "fr_FR.UTF-8", "fr"},
        {"en,fr,de,es,pl", "de_DE.UTF-8", "de"},
        {"en,fr,de,es,pl", "es_ES.UTF-8", "es"},
        {"en,fr,de,es,pl", "pl_PL.UTF-8", "pl"},  // code page 1250
        {"en,fr,de,es,pl", "fr_CA.UTF-8", "fr"},  // French of another country
        {"en,fr,de,es,pl", "sv_SE.UTF-8", "en"},  // Swedish: not in it, the fallback
        {"fr,de,es,it", "it_IT.UTF-8", "it"},
        {"fr,de,es,it", "en_US.UTF-8", "fr"},     // English: not in it, the fallback
        {"fr,de,es,it", "sv_SE.UTF-8", "fr"},
        {"fr,de,es,it", "es_MX.UTF-8", "es"},     // Spanish of another country
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--language ") + c.languages + " for " + c.locale);
        const sfxpack::Language* l = sfxpack::FindLanguage(c.shown);
        ASSERT_NE(l, nullptr);
        Package p("row" + std::to_string(row++));
        ASSERT_NO_FATAL_FAILURE(p.Build(c.languages));
        ASSERT_NO_FATAL_FAILURE(ExpectDialogsIn(p, c.locale, *l));

        // Silent: the message as a log line, in the user's ANSI code page.
        fs::path log = p.dir / "SETUP.LOG";
        fs::remove(log);
        RunResult r = RunPackage(p.exe, p.Options("-s -pwrong", c.locale));
        ASSERT_TRUE(r.started) << r.launcherOutput;
        EXPECT_FALSE(r.timedOut) << r.launcherOutput;
        std::string expected;
        ASSERT_TRUE(sfxpack::Utf8ToCodePage(l->strings[6], l->codePage, &expected));
        EXPECT_EQ(ReadBytes(log), expected + "\r\n");
    }
}

namespace {

// layoutcheck.exe's lines for `package` at `dpi` in `prefix` (empty: the
// shared one), with its exit code.
std::vector<std::string> MeasureLayout(const fs::path& package, int dpi, const fs::path& out, int* rc,
                                       const fs::path& prefix = {}) {
    EnvList env;
    if (!prefix.empty()) env.push_back({"WINEPREFIX", prefix.string()});
    ProcessResult r = RunWine(HelperExe("layoutcheck"), {ToWindows(package), std::to_string(dpi), ToWindows(out)},
                              seconds(60), env);
    *rc = r.exitCode;
    std::vector<std::string> lines;
    std::istringstream in(ReadBytes(out));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every line fits, and where the dialog was made for real its controls have
// the size the layout gave them (so the measure is the dialog manager's).
void ExpectAllFit(const std::vector<std::string>& lines, size_t expected) {
    EXPECT_EQ(lines.size(), expected);
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        std::istringstream f(line);
        std::string lang, dialog, id, verdict;
        long needW, needH, haveW, haveH, realW, realH;
        ASSERT_TRUE(f >> lang >> dialog >> id >> needW >> needH >> haveW >> haveH >> realW >> realH >> verdict);
        EXPECT_EQ(verdict, "fits");
        EXPECT_LE(needW, haveW);
        EXPECT_LE(needH, haveH);
        if (id != "caption") {
            EXPECT_EQ(realW, haveW);
            EXPECT_EQ(realH, haveH);
        } else {
            EXPECT_GE(realW, haveW);  // the title bar is the client width, margins aside
        }
    }
}

}  // namespace

// Every text of every language fits its control in the dialog font at 96
// DPI (the shared prefix) and at 120 DPI (a copy of it with LogPixels 120),
// measured by the dialog manager's own layout: the dialog is made for real
// at each DPI and its controls read back.
TEST(Languages, EveryTextFitsItsControlAt96And120Dpi) {
    std::string all;
    for (const sfxpack::Language& l : sfxpack::Languages()) all += std::string(all.empty() ? "" : ",") + l.code;
    Package p("all");
    ASSERT_NO_FATAL_FAILURE(p.Build(all));
    // Per language: the progress dialog's text and caption, the password
    // dialog's text, OK button and caption.
    const size_t expected = sfxpack::Languages().size() * 5;
    int rc = -1;
    std::vector<std::string> at96 = MeasureLayout(p.exe, 96, p.dir / "layout-96.txt", &rc);
    EXPECT_EQ(rc, 0);
    ExpectAllFit(at96, expected);

    ClonedPrefix clone(ScratchDir() / "prefix-120dpi");
    ASSERT_TRUE(clone.ok());
    EnvList env = WineEnv({}, clone.Dir());
    ASSERT_EQ(RunProcess({"wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                          "/d", "120", "/f"},
                         env, seconds(60))
                  .exitCode,
              0);
    (void)RunProcess({"wineserver", "-k"}, env, seconds(20));
    (void)RunProcess({"wineserver", "-w"}, env, seconds(20));
    std::vector<std::string> at120 = MeasureLayout(p.exe, 120, p.dir / "layout-120.txt", &rc, clone.Dir());
    EXPECT_EQ(rc, 0);
    ExpectAllFit(at120, expected);
    // The larger font does take more room: the same text needs more pixels.
    ASSERT_FALSE(at96.empty() || at120.empty());
    EXPECT_NE(at96[0], at120[0]);
}
