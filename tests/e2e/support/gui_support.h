// SPDX-License-Identifier: Zlib
// Helpers for the end-to-end tests of the stub's windows: which dialog a
// package shows, typing and keys, moving windows, screen captures read back
// as pixels, the system colours, and the bar's expected pixels.
#ifndef SFX_E2E_GUI_SUPPORT_H
#define SFX_E2E_GUI_SUPPORT_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/wine_harness.h"

namespace e2e {

// ---- Dialogs ------------------------------------------------------------------

// A visible dialog (class "#32770") of a package: the password dialog (it has
// the edit field 104) or a message box (the static 65535 holds its text; the
// password dialog's icon static carries that id too, hence the edit test).
struct Dialog {
    enum Kind { kMessageBox, kPassword } kind = kMessageBox;
    WindowInfo window;
    std::string text;                  // message box text, or the dialog's static 200
    std::vector<std::string> buttons;  // visible button texts, in control order
    std::vector<int> buttonIds;
    std::vector<ControlInfo> controls;
};

// Wait for a visible dialog of `pid` other than `not_hwnd`.
std::optional<Dialog> WaitDialog(unsigned pid, const std::string& not_hwnd = "",
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The window of class "Progress" of `pid` (visible or not), if there is one.
std::optional<WindowInfo> FindProgressWindow(unsigned pid);

// The text of control `id` of `hwnd` (id 0: the window itself); nullopt when
// the window or the control is gone.
std::optional<std::string> ControlText(const std::string& hwnd, int id);
// Wait until control `id` shows `text` (the messages posted before have then
// been handled, since a thread's posted messages arrive in order).
bool WaitControlText(const std::string& hwnd, int id, const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

bool TypeText(const std::string& hwnd, int id, const std::string& ascii);  // WM_CHAR per byte
bool PressKey(const std::string& hwnd, int id, unsigned vk);              // WM_KEYDOWN + WM_KEYUP
bool SetControlText(const std::string& hwnd, int id, const std::string& ascii);
bool MoveWindowTo(const std::string& hwnd, long x, long y);
bool WindowExists(const std::string& hwnd);

// ---- Pixels -------------------------------------------------------------------

// 0xRRGGBB, the order in which people write colours (not a COLORREF).
using Rgb = uint32_t;
constexpr Rgb RgbOf(unsigned r, unsigned g, unsigned b) { return (r << 16) | (g << 8) | b; }
constexpr Rgb FromColorref(uint32_t c) { return RgbOf(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;  // row by row from the top
    Rgb At(int x, int y) const { return pixels[(size_t)y * width + x]; }
};

// A 24-bit BMP file (bottom-up, as uidriver writes it).
std::optional<Image> ReadBmp(const fs::path& file);
// The screen rectangle, captured by uidriver into `file` (a .bmp) and read back.
std::optional<Image> CaptureScreen(const Rect& r, const fs::path& file);
// The same as a PNG (ImageMagick's convert), for the documentation.
bool BmpToPng(const fs::path& bmp, const fs::path& png);

// The button colours of the desktop, read with GetSysColor inside Wine.
struct SysColors {
    Rgb face = 0, shadow = 0, highlight = 0, text = 0;
};
std::optional<SysColors> ReadSysColors();

// The owner-drawn bar as it must look with control text `text`: every pixel
// of the frame and the split between the navy and the white part. Where the
// label lies, the inner area may hold only the two label colours and their blends; the frame
// and the parts away from the label are exact. Returns the mismatches found
// (at most a few, described), empty when the picture is right.
std::vector<std::string> BarMismatches(const Image& bar, const std::string& text, const SysColors& c);

// The columns that hold label ink (any pixel of the inner area other than
// its part's colour), as [first, last]; nullopt when no ink is found.
std::optional<std::pair<int, int>> LabelInkColumns(const Image& bar, const std::string& text);

}  // namespace e2e

#endif
