// LaunchFollowOn and RunAndWait: start the packaged program, wait for it,
// then clean up.
#include <windows.h>

#include "run/stub_win32.h"

// NOT BUILT YET: the follow-on program is not started until the launcher is.
void LaunchFollowOn(const char* command) { (void)command; }
