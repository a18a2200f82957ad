// The confirmation prompt and the password check.
#include <windows.h>

#include "run/options.h"
#include "run/stub_win32.h"
#include "run/texts.h"

int ConfirmInstall(const char* productName) {
    if (silentMode) return 1;
    return ShowString(NULL, STR_CONFIRM, MB_YESNO, productName, 0) != IDNO;
}

// NOT BUILT YET: the password dialog (102); until it is, only -p and silent
// mode can open a protected package.
int CheckPassword(void) {
    return CommandPasswordMatches(packagePassword);
}
