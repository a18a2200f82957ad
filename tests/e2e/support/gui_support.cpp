// SPDX-License-Identifier: Zlib
// Helpers for the end-to-end tests of the stub's windows (see gui_support.h).
#include "support/gui_support.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace e2e {

using namespace std::chrono;

namespace {

// Operates and inspects another process's windows through UiDriver calls, whose exit code tells
// success and whose first output line carries the answer. Dialogs and control texts are polled for
// until a deadline, because the process under test runs on its own. For the bar, CaptureScreen
// saves a screen area and ReadBmp decodes it into rows from the top down. BarMismatches and
// LabelInkColumns then compare such an image with the frame and the navy and white parts worked
// out from the bar's text, both taking the boundary from SplitColumn.
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool Ok(const std::vector<std::string>& args) { return UiDriver(args).exitCode == 0; }

}  // namespace

// ---- Dialogs ------------------------------------------------------------------

std::optional<Dialog> WaitDialog(unsigned pid, const std::string& not_hwnd, milliseconds timeout) {
    // The steady clock keeps the timeout right when the system time is changed during the wait.
    auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
        for (const WindowInfo& w : TopWindows(pid)) {
            // #32770 is the system's class for dialogs, message boxes included. `not_hwnd` lets a
            // caller skip a dialog it has already seen and wait for the next one.
            if (!w.visible || w.cls != "#32770" || w.hwnd == not_hwnd) continue;
            Dialog d;
            d.window = w;
            d.controls = Controls(w.hwnd);
            bool hasText = false;
            for (const ControlInfo& c : d.controls) {
                // The kind decides which control holds the text, so this first pass must finish
                // before the second one looks for it; the order of the controls then does not
                // matter.
                if (c.id == 104 && strcasecmp(c.cls.c_str(), "Edit") == 0) d.kind = Dialog::kPassword;
                if (strcasecmp(c.cls.c_str(), "Button") == 0 && c.visible) {
                    d.buttons.push_back(c.text);
                    d.buttonIds.push_back(c.id);
                }
            }
            for (const ControlInfo& c : d.controls) {
                // A message box gives its text control the id -1, which reads as 0xFFFF in 16
                // bits.
                if (d.kind == Dialog::kPassword ? c.id == 200 : c.id == 0xFFFF) {
                    d.text = c.text;
                    hasText = true;
                }
            }
            // A message box still being filled in shows no text control yet.
            if (hasText) return d;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    return std::nullopt;
}

std::optional<WindowInfo> FindProgressWindow(unsigned pid) {
    // Visibility is not tested here, unlike in WaitDialog, so a progress window that is still
    // hidden is found too.
    for (const WindowInfo& w : TopWindows(pid))
        if (w.cls == "Progress") return w;
    return std::nullopt;
}

std::optional<std::string> ControlText(const std::string& hwnd, int id) {
    ProcessResult r = UiDriver({"gettext", hwnd, std::to_string(id)});
    // No value means the text could not be read; an empty control gives an empty string instead.
    if (r.exitCode != 0) return std::nullopt;
    return UiDriverUnescape(FirstLine(r.out));
}

bool WaitControlText(const std::string& hwnd, int id, const std::string& text, milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    // The test comes last, so the text is read at least once even with a timeout of zero.
    do {
        auto now = ControlText(hwnd, id);
        // A control that cannot be read ends the wait at once, without using up the timeout.
        if (!now) return false;
        if (*now == text) return true;
        std::this_thread::sleep_for(milliseconds(50));
    } while (steady_clock::now() < deadline);
    return false;
}

bool TypeText(const std::string& hwnd, int id, const std::string& ascii) {
    // Empty text counts as typed without a driver call.
    return ascii.empty() || Ok({"type", hwnd, std::to_string(id), ascii});
}

bool PressKey(const std::string& hwnd, int id, unsigned vk) {
    return Ok({"key", hwnd, std::to_string(id), std::to_string(vk)});
}

bool SetControlText(const std::string& hwnd, int id, const std::string& ascii) {
    return Ok({"settext", hwnd, std::to_string(id), ascii});
}

bool MoveWindowTo(const std::string& hwnd, long x, long y) {
    return Ok({"move", hwnd, std::to_string(x), std::to_string(y)});
}

// "gone" with no time to wait fails (1) exactly when the window still exists.
bool WindowExists(const std::string& hwnd) { return UiDriver({"gone", hwnd, "0"}).exitCode == 1; }

// ---- Pixels -------------------------------------------------------------------

std::optional<Image> ReadBmp(const fs::path& file) {
    std::string d = ReadBytes(file);
    auto le32 = [&](size_t at) -> uint32_t {
        return (uint32_t)(unsigned char)d[at] | (uint32_t)(unsigned char)d[at + 1] << 8 |
               (uint32_t)(unsigned char)d[at + 2] << 16 | (uint32_t)(unsigned char)d[at + 3] << 24;
    };
    // 54 bytes are the 14-byte file header and the 40-byte info header. The size is tested first
    // because the reads below, and those of `d[0]` and `d[1]`, are not checked on their own.
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return std::nullopt;
    uint32_t offset = le32(10);
    int32_t width = (int32_t)le32(18), height = (int32_t)le32(22);
    unsigned bits = (unsigned char)d[28] | (unsigned char)d[29] << 8;
    // A negative height marks a bitmap stored from the top down; it is refused, as the row
    // arithmetic below expects the bottom row first.
    if (bits != 24 || width <= 0 || height <= 0) return std::nullopt;
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes (15 + 3)
    // & ~3 = 16.
    size_t stride = ((size_t)width * 3 + 3) & ~(size_t)3;
    // The first test keeps the subtraction in the second from wrapping.
    if (offset > d.size() || d.size() - offset < stride * (size_t)height) return std::nullopt;
    Image img;
    img.width = width;
    img.height = height;
    img.pixels.resize((size_t)width * height);
    for (int y = 0; y < height; ++y) {
        // The last row in the file is the top of the picture, so y = 0 reads row height - 1. Each
        // pixel is stored as blue, green, red.
        const unsigned char* row = (const unsigned char*)d.data() + offset + (size_t)(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x)
            img.pixels[(size_t)y * width + x] = RgbOf(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
    return img;
}

std::optional<Image> CaptureScreen(const Rect& r, const fs::path& file) {
    std::error_code ec;
    // Without this, a picture left by an earlier capture could be taken for the new one.
    fs::remove(file, ec);
    if (!Ok({"capture-rect", ToWindows(file), std::to_string(r.left), std::to_string(r.top),
             std::to_string(r.right - r.left), std::to_string(r.bottom - r.top)}))
        return std::nullopt;
    return ReadBmp(file);
}

bool BmpToPng(const fs::path& bmp, const fs::path& png) {
    return RunProcess({"convert", bmp.string(), png.string()}, {}, seconds(60)).exitCode == 0;
}

std::optional<SysColors> ReadSysColors() {
    ProcessResult r = UiDriver({"syscolors"});
    if (r.exitCode != 0) return std::nullopt;
    std::map<std::string, std::string> f = UiDriverFields(FirstLine(r.out));
    SysColors c;
    // Each field name is paired with the member it fills; one missing name fails the whole read,
    // so no colour is left unset.
    const std::pair<const char*, Rgb*> names[] = {
        {"btnface", &c.face}, {"btnshadow", &c.shadow}, {"btnhighlight", &c.highlight}, {"btntext", &c.text}};
    for (const auto& [name, slot] : names) {
        auto it = f.find(name);
        if (it == f.end()) return std::nullopt;
        *slot = FromColorref((uint32_t)strtoul(it->second.c_str(), nullptr, 16));
    }
    return c;
}

namespace {

// A COLORREF keeps blue in its high byte, so 0x00800000 is blue 128, which is navy.
const Rgb kNavy = FromColorref(0x00800000);
const Rgb kWhite = FromColorref(0x00FFFFFF);

// The number at the start of the text, as a C runtime reads it: blanks, a
// sign, digits; 0 without digits.
long LeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long n = 0;
    // Reading stops at the first character that is not a digit, so "42%" gives 42.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (text[i] - '0');
    return negative ? -n : n;
}

// A colour on the line from navy (0, 0, 128) to white: red and green alike,
// blue rising from 128 with them.
bool IsNavyWhiteBlend(Rgb c) {
    int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // Adding 127 before dividing by 255 rounds to the nearest value. Red 128 gives 128 + 16383 /
    // 255 = 192, and blue from 190 to 194 is accepted.
    int blue = 128 + (r * 127 + 127) / 255;
    return r == g && b >= blue - 2 && b <= blue + 2;
}

// Where the navy part ends and the white part begins.
int SplitColumn(int width, const std::string& text) {
    // At width 202, "50" gives 50 * 200 / 100 = 100. The inner columns run from 2 to width - 3, so
    // the lower limit of 2 means no navy column and the upper one, width - 2, no white column.
    long split = LeadingNumber(text) * (width - 2) / 100;
    if (split < 2) split = 2;
    if (split > width - 2) split = width - 2;
    return (int)split;
}

std::string Hex(Rgb c) {
    char buf[16];
    snprintf(buf, sizeof buf, "%06x", (unsigned)c);
    return buf;
}

}  // namespace

std::vector<std::string> BarMismatches(const Image& bar, const std::string& text, const SysColors& c) {
    const int w = bar.width, h = bar.height;
    std::vector<std::string> out;
    if (w < 8 || h < 8) return {"bar too small: " + std::to_string(w) + "x" + std::to_string(h)};
    // The first eight mismatches are spelled out and the rest only counted, so a wholly wrong bar
    // still gives a short report.
    int more = 0;
    auto expect = [&](int x, int y, Rgb want, const char* what) {
        Rgb got = bar.At(x, y);
        if (got == want) return;
        if (out.size() < 8)
            out.push_back(std::string(what) + " at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                          Hex(got) + ", expected " + Hex(want));
        else
            ++more;
    };
    // The sunken frame, pixel by pixel; (w-1, 0) is left unpainted.
    for (int x = 0; x <= w - 2; ++x) expect(x, 0, c.shadow, "top row");
    for (int y = 1; y <= h - 2; ++y) expect(0, y, c.shadow, "left column");
    // The bottom row takes both lower corners, which is why the left and right columns stop at h -
    // 2.
    for (int x = 0; x < w; ++x) expect(x, h - 1, c.highlight, "bottom row");
    for (int y = 1; y <= h - 2; ++y) expect(w - 1, y, c.highlight, "right column");
    for (int x = 1; x <= w - 3; ++x) expect(x, 1, c.text, "second row");
    for (int y = 2; y <= h - 3; ++y) expect(1, y, c.text, "second column");
    for (int x = 1; x <= w - 2; ++x) expect(x, h - 2, c.face, "row above the bottom");
    for (int y = 1; y <= h - 3; ++y) expect(w - 2, y, c.face, "column left of the right");
    // The inner area: navy up to the split, white from it; the label's ink
    // (smoothed at its edges) is a blend of the two and nothing else.
    const int split = SplitColumn(w, text);
    for (int y = 2; y <= h - 3; ++y) {
        for (int x = 2; x <= w - 3; ++x) {
            // Solid navy and solid white also pass as blends, so this pass catches only foreign
            // colours; a misplaced split shows up in the edge rows checked below.
            if (IsNavyWhiteBlend(bar.At(x, y))) continue;
            expect(x, y, x < split ? kNavy : kWhite, x < split ? "navy part" : "white part");
        }
    }
    // The rows just inside the frame hold no ink: the part colour must be
    // exact there, which fixes the split to the pixel.
    for (int x = 2; x <= w - 3; ++x) {
        expect(x, 2, x < split ? kNavy : kWhite, "first inner row");
        expect(x, h - 3, x < split ? kNavy : kWhite, "last inner row");
    }
    if (more) out.push_back("... and " + std::to_string(more) + " more");
    return out;
}

std::optional<std::pair<int, int>> LabelInkColumns(const Image& bar, const std::string& text) {
    const int split = SplitColumn(bar.width, text);
    int first = -1, last = -1;
    for (int x = 2; x <= bar.width - 3; ++x) {
        Rgb part = x < split ? kNavy : kWhite;
        for (int y = 2; y <= bar.height - 3; ++y) {
            // One pixel that differs from the part's colour marks the whole column as ink, so any
            // stray pixel in the inner area counts as well.
            if (bar.At(x, y) == part) continue;
            if (first < 0) first = x;
            last = x;
            break;
        }
    }
    // No ink at all gives no value, and so does a bar too small to have an inner area.
    if (first < 0) return std::nullopt;
    return std::make_pair(first, last);
}

}  // namespace e2e
