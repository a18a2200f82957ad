// SPDX-License-Identifier: Zlib
// End to end, what the user sees: the progress window and its owner-drawn
// bar, the confirmation prompt and the password dialog, and silent runs that
// show nothing. Real packages built by sfxpack, real windows on the virtual
// desktop under Xvfb, driven by process id through uidriver.exe.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "support/gui_support.h"
#include "support/wine_harness.h"

using namespace e2e;
using namespace std::chrono;

namespace {

const std::string kTitle = "Autoextractor EXE de Zandrel";
const std::string kWrongPassword = "Se ha ingresado una contraseña incorrecta.";
const std::string kPassword = "Abre-Sesamo42";
const long kScreenWidth = 1024, kScreenHeight = 768;  // the prefix's virtual desktop
const unsigned kVkReturn = 0x0D, kVkEscape = 0x1B;

std::string Confirmation(const std::string& product) {
    return "Esto instalará " + product + ". ¿Desea continuar?";
}

// A package of its own for each row: <scratch>/<row>/pkg.exe from .../src,
// extracting into .../temp.
struct Package {
    fs::path dir, src, exe, temp;
    explicit Package(const std::string& row)
        : dir(ScratchDir() / row), src(dir / "src"), exe(dir / "pkg.exe"), temp(dir / "temp") {
        fs::create_directories(src);
        fs::create_directories(temp);
    }
    // Build with the real sfxpack; the password goes through a file.
    void Build(const std::string& product, const std::string& password, const std::string& run = "") const {
        std::vector<std::string> options;
        if (!product.empty()) options.insert(options.end(), {"--product", product});
        if (!password.empty()) {
            WriteBytes(dir / "password.txt", password + "\n");
            options.insert(options.end(), {"--password-file", (dir / "password.txt").string()});
        }
        if (!run.empty()) options.insert(options.end(), {"--run", run});
        ProcessResult r = BuildPackage(src, exe, options);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    RunOptions Options(const std::string& args, milliseconds timeout = seconds(60)) const {
        RunOptions o;
        o.args = args;
        o.env = {{"TEMP", ToWindows(temp)}};
        o.cwd = ToWindows(dir);
        o.timeout = timeout;
        return o;
    }
    // Everything below TEMP, relative and sorted (directories end with '/').
    std::vector<std::string> Extracted() const {
        std::vector<std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(temp))
            all.push_back(fs::relative(e.path(), temp).generic_string() + (e.is_directory() ? "/" : ""));
        std::sort(all.begin(), all.end());
        return all;
    }
};

void WriteRandom(const fs::path& file, size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t v = gen();
        memcpy(&bytes[i], &v, 4);
    }
    WriteBytes(file, bytes);
}

void WriteText(const fs::path& file, size_t size) {
    std::string bytes;
    for (unsigned line = 0; bytes.size() < size; ++line)
        bytes += "line " + std::to_string(line) + " of a text that deflates well\r\n";
    bytes.resize(size);
    WriteBytes(file, bytes);
}

// A run that ended by itself, with exit code 0. A window nobody answers
// keeps it alive until the deadline, so this also proves nothing more was shown.
void ExpectEndedQuietly(const RunResult& r) {
    ASSERT_TRUE(r.started) << "start error " << r.startError << "\n" << r.launcherOutput;
    EXPECT_FALSE(r.timedOut) << "the package still waited for something\n" << r.launcherOutput;
    EXPECT_EQ(r.exitCode, 0u);
}

void ExpectCentred(const Rect& r) {
    long w = r.right - r.left, h = r.bottom - r.top;
    EXPECT_EQ(r.left, (kScreenWidth - w) / 2);
    EXPECT_EQ(r.top, (kScreenHeight - h) / 2);
}

const ControlInfo* FindControl(const std::vector<ControlInfo>& controls, int id) {
    for (const ControlInfo& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

// ---- The progress window and its bar --------------------------------------------

// A follow-on program that cannot be started keeps the progress window on the
// screen, shown again with the final percentage, until the user answers the
// start failure: the one moment at which the window stands still.
TEST(Gui, ProgressWindowAndBarWhileAFailedFollowOnIsReported) {
    Package p("pkg");
    WriteBytes(p.src / "a.txt", "first file\r\n");
    WriteBytes(p.src / "sub" / "b.txt", "second file\r\n");
    ASSERT_NO_FATAL_FAILURE(p.Build("", "", "NOPE.EXE"));
    BackgroundRun run(p.exe, p.Options(""));
    unsigned pid = run.Pid();
    ASSERT_NE(pid, 0u);

    auto box = WaitDialog(pid);
    ASSERT_TRUE(box.has_value()) << "no start-failure message";
    ASSERT_EQ(box->kind, Dialog::kMessageBox);
    EXPECT_EQ(box->text, "WinExec fallido: Código de error=2");
    EXPECT_EQ(box->window.title, kTitle);
    // The clean-up pass has run before the message.
    EXPECT_EQ(p.Extracted(), std::vector<std::string>{});

    auto progress = FindProgressWindow(pid);
    ASSERT_TRUE(progress.has_value());
    EXPECT_TRUE(progress->visible);
    EXPECT_EQ(progress->title, kTitle + " ");
    ExpectCentred(progress->rect);
    std::vector<ControlInfo> controls = Controls(progress->hwnd);
    const ControlInfo* text = FindControl(controls, 200);
    const ControlInfo* icon = FindControl(controls, 0xFFFF);
    const ControlInfo* bar = FindControl(controls, 1000);
    ASSERT_TRUE(text && icon && bar) << controls.size() << " controls";
    EXPECT_EQ(text->cls, "Static");
    EXPECT_EQ(text->text,
              "Favor de esperar mientras Zandrel extrae los archivos que instalarán esta aplicación");
    EXPECT_EQ(icon->cls, "Static");
    EXPECT_EQ(bar->cls, "Button");
    // Two one-block records: the last one's share (50 to 100) ends at
    // 50 + 33 + 16, and nothing sets 100 afterwards.
    EXPECT_EQ(bar->text, "99");
    for (const ControlInfo* c : {text, icon, bar}) EXPECT_TRUE(c->visible) << c->id;

    // The window agrees to the end of the session.
    EXPECT_EQ(UiDriver({"queryend", progress->hwnd}).out.substr(0, 8), "result=1");

    // The bar's pixels, for the text the run left and for texts set here (the
    // percentage travels as the control's text): the frame from the system
    // colours, navy up to the split, white after it, the label in the other
    // colour. The message box is moved off the bar first, and the window to
    // the desktop's bottom right corner: the other tests share the desktop,
    // and their windows open in its centre, where they would cover the bar.
    ASSERT_TRUE(MoveWindowTo(box->window.hwnd, 0, 0));
    const Rect& w = progress->rect;
    ASSERT_TRUE(MoveWindowTo(progress->hwnd, 1024 - (w.right - w.left), 768 - (w.bottom - w.top)));
    const std::vector<ControlInfo> moved = Controls(progress->hwnd);
    bar = FindControl(moved, 1000);
    ASSERT_TRUE(bar);
    ASSERT_GE(bar->rect.left, 1024 - (w.right - w.left)) << "the window did not move";
    ASSERT_LE(bar->rect.bottom, 768);
    auto colours = ReadSysColors();
    ASSERT_TRUE(colours.has_value());
    const int barWidth = bar->rect.right - bar->rect.left;
    const struct {
        const char* name;
        std::optional<std::string> text;  // nullopt: as the run left it
    } cases[] = {
        {"the final text", std::nullopt},
        {"0: all white, navy label", "0"},
        {"50: the label straddles the split", "50"},
        {"100: all navy, white label", "100"},
        {"no number: like 0, label ' %'", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string shown = c.text.value_or(bar->text);
        if (c.text) {
            ASSERT_TRUE(SetControlText(progress->hwnd, 1000, *c.text));
        }
        // The repaint comes when the stub next pumps its queue: look until
        // the picture is right or the time is up, then judge the last one.
        std::optional<Image> img;
        std::vector<std::string> wrong;
        auto deadline = steady_clock::now() + seconds(15);
        do {
            img = CaptureScreen(bar->rect, p.dir / "bar.bmp");
            ASSERT_TRUE(img.has_value());
            wrong = BarMismatches(*img, shown, *colours);
        } while (!wrong.empty() && steady_clock::now() < deadline);
        for (const std::string& w : wrong) ADD_FAILURE() << w;
        if (!wrong.empty()) {
            fs::path keep = p.dir / ("bar-" + std::to_string(&c - cases) + ".png");
            BmpToPng(p.dir / "bar.bmp", keep);
            ADD_FAILURE() << "the picture: " << keep;
        }
        auto ink = LabelInkColumns(*img, shown);
        ASSERT_TRUE(ink.has_value()) << "no label";
        // Centred on the span 0 to W - 2, give or take the glyphs' bearings.
        EXPECT_NEAR((ink->first + ink->second) / 2.0, (barWidth - 2) / 2.0, 4.0);
        if (shown == "50") {
            const int split = 50 * (barWidth - 2) / 100;
            EXPECT_LT(ink->first, split);
            EXPECT_GE(ink->second, split);
        }
    }

    ASSERT_TRUE(PressButton(box->window.hwnd, 1));
    ExpectEndedQuietly(run.Finish());
}

// While a package of some tens of MB extracts, the bar's text, read again and
// again, is a number from 0 to 100 that never goes back.
TEST(Gui, BarNeverGoesBackDuringALargeExtraction) {
    Package p("pkg");
    const size_t kFileSize = 6 << 20;
    for (unsigned i = 0; i < 6; ++i) {
        fs::path file = p.src / ("part" + std::to_string(i) + ".bin");
        if (i % 2) {
            WriteText(file, kFileSize);
        } else {
            WriteRandom(file, kFileSize, i);
        }
    }
    ASSERT_NO_FATAL_FAILURE(p.Build("", ""));
    BackgroundRun run(p.exe, p.Options("", seconds(180)));
    unsigned pid = run.Pid();
    ASSERT_NE(pid, 0u);
    auto window = WaitWindow(pid, "Progress", seconds(30));
    ASSERT_TRUE(window.has_value()) << "no progress window during the extraction";
    EXPECT_EQ(window->title, kTitle + " ");
    ExpectCentred(window->rect);

    std::vector<long> seen;
    for (;;) {
        auto text = ControlText(window->hwnd, 1000);
        if (!text) break;  // destroyed at the end of the run
        ASSERT_FALSE(text->empty());
        char* end = nullptr;
        long n = strtol(text->c_str(), &end, 10);
        ASSERT_EQ(*end, '\0') << "not a number: " << *text;
        if (seen.empty() || seen.back() != n) seen.push_back(n);
    }
    ExpectEndedQuietly(run.Finish(seconds(180)));
    ASSERT_GE(seen.size(), 2u) << "the extraction ended before the bar could be watched";
    std::string values;
    for (long v : seen) values += " " + std::to_string(v);
    RecordProperty("bar_values", values);
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("value " + std::to_string(i) + ": " + std::to_string(seen[i]));
        EXPECT_GE(seen[i], 0);
        EXPECT_LE(seen[i], 100);
        if (i) {
            EXPECT_GT(seen[i], seen[i - 1]);
        }
    }
    EXPECT_EQ(p.Extracted().size(), 6u);
}

// ---- The prompts --------------------------------------------------------------------

enum class Act {
    Yes,            // press Yes in the confirmation
    No,             // press No
    Ok,             // press OK in a message box
    Enter,          // type `typed` into the password field (WM_CHAR), press OK
    EscapeThenKey,  // press Escape, type `typed`, press the Enter key
};

struct Step {
    Dialog::Kind kind;
    Act act;
    std::string typed;  // for the password dialog
    std::string text;   // a message box's expected text
};

Step ConfirmStep(Act act, const std::string& product) {
    return {Dialog::kMessageBox, act, "", Confirmation(product)};
}
Step PasswordStep(Act act, const std::string& typed) { return {Dialog::kPassword, act, typed, ""}; }
Step WrongPasswordStep() { return {Dialog::kMessageBox, Act::Ok, "", kWrongPassword}; }

void CheckAndAnswer(const Step& s, const Dialog& d) {
    EXPECT_EQ(d.window.title, kTitle);
    const std::string& hwnd = d.window.hwnd;
    if (s.kind == Dialog::kMessageBox) {
        EXPECT_EQ(d.text, s.text);
        if (s.act == Act::Ok) {
            EXPECT_EQ(d.buttonIds, (std::vector<int>{1}));
            ASSERT_TRUE(PressButton(hwnd, 1));
        } else {
            EXPECT_EQ(d.buttons, (std::vector<std::string>{"&Yes", "&No"}));
            EXPECT_EQ(d.buttonIds, (std::vector<int>{6, 7}));
            ASSERT_TRUE(PressButton(hwnd, s.act == Act::Yes ? 6 : 7));
        }
        return;
    }
    EXPECT_EQ(d.text, "Favor de ingresar la contraseña requerida para extraer los archivos adjuntos .");
    EXPECT_EQ(d.buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(d.buttonIds, (std::vector<int>{1}));
    ExpectCentred(d.window.rect);
    if (s.act == Act::EscapeThenKey) {
        ASSERT_TRUE(PressKey(hwnd, 104, kVkEscape));
    }
    ASSERT_TRUE(TypeText(hwnd, 104, s.typed));
    // The field keeps at most 39 characters; once it shows them, every
    // message posted before (Escape included) has been handled.
    ASSERT_TRUE(WaitControlText(hwnd, 104, s.typed.substr(0, 39)));
    if (s.act == Act::EscapeThenKey) {
        ASSERT_TRUE(WindowExists(hwnd)) << "Escape closed the dialog";
        ASSERT_TRUE(PressKey(hwnd, 104, kVkReturn));
    } else {
        ASSERT_TRUE(PressButton(hwnd, 1));
    }
}

TEST(Gui, PromptsDecideWhetherAnythingIsExtracted) {
    const std::string product = "Diccionario Español";
    const std::string long39 = "0123456789abcdefghijABCDEFGHIJ-+*/=!?#@";  // 39 characters
    ASSERT_EQ(long39.size(), 39u);
    const struct {
        const char* name;
        std::string product, password, args;
        std::vector<Step> steps;
        bool extracted;
    } cases[] = {
        {"Yes to the confirmation extracts", product, "", "", {ConfirmStep(Act::Yes, product)}, true},
        {"No to the confirmation extracts nothing and shows nothing more", product, "", "",
         {ConfirmStep(Act::No, product)}, false},
        {"the right password, typed", "", kPassword, "", {PasswordStep(Act::Enter, kPassword)}, true},
        {"a wrong password", "", kPassword, "",
         {PasswordStep(Act::Enter, "Abre-Sesamo41"), WrongPasswordStep()}, false},
        {"a password that differs only in case", "", kPassword, "",
         {PasswordStep(Act::Enter, "abre-sesamo42"), WrongPasswordStep()}, false},
        {"an empty entry", "", kPassword, "", {PasswordStep(Act::Enter, ""), WrongPasswordStep()}, false},
        {"Escape leaves the dialog open, the Enter key confirms", "", kPassword, "",
         {PasswordStep(Act::EscapeThenKey, kPassword)}, true},
        {"the field takes 39 characters and drops the rest", "", long39, "",
         {PasswordStep(Act::Enter, long39 + "XYZ")}, true},
        {"-p with the right password shows no dialog", "", kPassword, "-p" + kPassword, {}, true},
        {"-p with a wrong password fails without a dialog", "", kPassword, "-pAbre", {WrongPasswordStep()},
         false},
        {"-p with nothing after it shows the dialog", "", kPassword, "-p", {PasswordStep(Act::Enter, kPassword)},
         true},
        {"a product and a password: the confirmation, then the dialog", product, kPassword, "",
         {ConfirmStep(Act::Yes, product), PasswordStep(Act::Enter, kPassword)}, true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Package p("row" + std::to_string(row++));
        WriteBytes(p.src / "a.txt", "extracted\r\n");
        ASSERT_NO_FATAL_FAILURE(p.Build(c.product, c.password));
        BackgroundRun run(p.exe, p.Options(c.args));
        unsigned pid = run.Pid();
        ASSERT_NE(pid, 0u);
        std::string previous;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            auto d = WaitDialog(pid, previous);
            ASSERT_TRUE(d.has_value()) << "no dialog";
            ASSERT_EQ(d->kind, c.steps[i].kind) << "shown instead: " << d->text;
            ASSERT_NO_FATAL_FAILURE(CheckAndAnswer(c.steps[i], *d));
            ASSERT_TRUE(WaitWindowGone(d->window.hwnd, seconds(20)));
            previous = d->window.hwnd;
        }
        ExpectEndedQuietly(run.Finish());
        EXPECT_EQ(p.Extracted(), c.extracted ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{});
    }
}

// ---- Silent mode -----------------------------------------------------------------------

// A silent run shows no window at all, not even the progress window (which
// exists, hidden), and takes its password from the command line only.
TEST(Gui, SilentRunsShowNoWindow) {
    const struct {
        const char* name;
        std::string args;
        bool extracted;
    } cases[] = {
        {"the right -p extracts", "-s -p" + kPassword, true},
        {"no -p fails", "-s", false},
        {"a wrong -p fails", "-s -pabre-sesamo42", false},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Package p("row" + std::to_string(row++));
        // Large enough that the extraction lasts while the windows are watched.
        WriteRandom(p.src / "big.bin", 16 << 20, 7);
        WriteBytes(p.src / "a.txt", "extracted\r\n");
        ASSERT_NO_FATAL_FAILURE(p.Build("Diccionario", kPassword));
        BackgroundRun run(p.exe, p.Options(c.args, seconds(120)));
        unsigned pid = run.Pid();
        ASSERT_NE(pid, 0u);
        bool seenProgress = false;
        std::vector<std::string> visible;
        for (auto deadline = steady_clock::now() + seconds(120);
             !run.Ended() && steady_clock::now() < deadline;) {
            for (const WindowInfo& w : TopWindows(pid)) {
                if (w.cls == "Progress") seenProgress = true;
                if (w.visible) visible.push_back(w.cls + " \"" + w.title + "\"");
            }
            if (!visible.empty()) break;
        }
        EXPECT_EQ(visible, std::vector<std::string>{});
        // A window left on the screen would keep the run alive: answer
        // nothing and let the deadline tell.
        ExpectEndedQuietly(run.Finish(seconds(120)));
        if (c.extracted) {
            EXPECT_TRUE(seenProgress) << "the hidden progress window was never seen";
            EXPECT_EQ(p.Extracted(), (std::vector<std::string>{"a.txt", "big.bin"}));
            EXPECT_TRUE(fs::exists(p.dir / "SETUP.LOG"));
            EXPECT_EQ(ReadBytes(p.dir / "SETUP.LOG"), "");
        } else {
            EXPECT_EQ(p.Extracted(), std::vector<std::string>{});
            EXPECT_EQ(ReadBytes(p.dir / "SETUP.LOG"), Utf8ToCp1252(kWrongPassword) + "\r\n");
        }
    }
}

}  // namespace
