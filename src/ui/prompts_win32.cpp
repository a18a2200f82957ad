// SPDX-License-Identifier: Zlib
// The confirmation prompt and the password check with its dialog.
#include <windows.h>
#include <string.h>

#include "base/option_state.h"
#include "base/resource_ids.h"
#include "base/texts.h"
#include "platform/platform_win32.h"
#include "base/stub_hooks.h"
#include "ui/show_string.h"
#include "ui/ui_win32.h"

enum {
    // What the dialog ends with when the entry matches: neither 0 (a wrong
    // entry) nor -1 (DialogBoxParamA could not make the dialog), nor one of
    // the dialog manager's button ids.
    PASSWORD_ACCEPTED = 100
};

char packagePassword[CMD_PASSWORD_SIZE];

int ConfirmInstall(const char* productName) {
    if (silentMode) return 1;
    // A box that could not be shown (0) does not count as No.
    return ShowString(MSG_OWNER_NONE, STR_CONFIRM, MSG_YESNO, productName, 0) != MSG_IDNO;
}

// One try: OK (or Enter) ends the dialog whatever was typed. Nothing else
// ends it: Escape's IDCANCEL is left unhandled and there is no close box.
static INT_PTR CALLBACK PasswordDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    if (message == WM_INITDIALOG) {
        SendDlgItemMessageA(dialog, SFX_PASSWORD_FIELD, EM_LIMITTEXT, CMD_PASSWORD_SIZE - 1, 0);
        CentreOnScreen(dialog);
        return 1;  // the dialog manager sets the focus
    }
    // Exactly IDOK with notification 0: the button or the Enter key.
    if (message == WM_COMMAND && wParam == IDOK) {
        char entered[CMD_PASSWORD_SIZE];
        entered[0] = '\0';
        GetWindowTextA(GetDlgItem(dialog, SFX_PASSWORD_FIELD), entered, sizeof entered);
        // Byte for byte, as the -p text is compared: lstrcmpA's linguistic
        // comparison skips ignorable characters (it finds "abc" equal to "abc"
        // with a soft hyphen inside), which would let a different text pass.
        EndDialog(dialog, strcmp(entered, packagePassword) == 0 ? PASSWORD_ACCEPTED : 0);
    }
    return 0;
}

// A -p text, or silent mode (which may show no dialog), decides alone; a
// mismatch does not fall back to the dialog.
int CheckPassword(void) {
    if (CommandPasswordGiven() || silentMode) return CommandPasswordMatches(packagePassword);
    return DialogBoxParamA(moduleInstance, MAKEINTRESOURCEA(SFX_PASSWORD_DIALOG), NULL, PasswordDlgProc,
                           0) == PASSWORD_ACCEPTED;
}
