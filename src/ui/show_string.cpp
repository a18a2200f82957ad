// SPDX-License-Identifier: Zlib
// ShowString: load, format, show.
#include "ui/show_string.h"

#include "base/format.h"
#include "base/sizes.h"
#include "base/stub_hooks.h"
#include "base/texts.h"

// A format of at most 127 bytes with a path or a name (at most 260 bytes)
// and a number in it fits with room to spare; a longer result is cut, never
// overrun.
enum { MESSAGE_TEXT_SIZE = 1024 };

int ShowString(int owner, unsigned id, unsigned type, const char* text, long number) {
    char title[LOADED_TEXT_SIZE];
    char format[LOADED_TEXT_SIZE];
    char message[MESSAGE_TEXT_SIZE];
    if (stubHooks.loadString(STR_TITLE, title, sizeof title) <= 0) title[0] = '\0';
    if (stubHooks.loadString(id, format, sizeof format) <= 0) format[0] = '\0';
    (void)FormatText(message, sizeof message, format, text, number);
    return stubHooks.showMessage(owner, message, title, type);
}
