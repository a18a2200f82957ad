// Program-wide Win32 state of the stub and the entries that the Win32 files
// offer each other. Included only by *_win32.cpp files.
#ifndef SFX_STUB_WIN32_H
#define SFX_STUB_WIN32_H

#include <windows.h>
#include <stdint.h>

#include "run/extract_result.h"

// The module instance handle, kept by WinMain for strings, dialogs, icons and
// the descriptor resource.
extern HINSTANCE moduleInstance;

// run/: messages and the log.
int ShowMessageOrLog(HWND owner, const char* text, const char* title, UINT type);
void PrepareSilentLog(HINSTANCE instance);
// Load string 1 as title and string `id` as format, fill its placeholders,
// and show it through ShowMessageOrLog.
int ShowString(HWND owner, unsigned id, UINT type, const char* text, long number);

// package/: the descriptor resource's bytes (locked), or NULL.
const unsigned char* LockDescriptorResource(uint32_t* size);
void ReleaseDescriptorResource(void);

// extract/: the extraction driver.
ExtractResult RunExtraction(HINSTANCE instance, char* failedName);

// ui/: the progress window, its drawing objects and the prompts.
extern HWND progressWindow;
extern HWND progressBar;
extern HBRUSH faceBrush;
extern HBRUSH whiteBrush;
extern HBRUSH navyBrush;
extern HPEN edgePens[4];
void CreateEdgePens(void);
void DeleteEdgePens(void);
void CreateProgressWindow(HINSTANCE instance);
void PumpAndUpdateProgress(int32_t ratio);
void DrainMessageQueue(void);
// The confirmation prompt: 1 to go on, 0 when the user said No.
int ConfirmInstall(const char* productName);
int CheckPassword(void);
extern char packagePassword[40];

// launch/: the follow-on program.
void LaunchFollowOn(const char* command);

#endif
