// SPDX-License-Identifier: Zlib
// The one way a text of the string table reaches the user: string 1 as the
// title, string `id` as the format, its placeholders filled, shown through
// the stub's hooks (a message box, or a line of the log in silent mode).
#ifndef SFX_SHOW_STRING_H
#define SFX_SHOW_STRING_H

// `owner` is a MessageOwner and `type` MSG_OK or MSG_YESNO (base/stub_hooks.h).
// `text` takes the place of %s and `number` of %d (base/format.h). Returns
// the button that closed the message (MSG_IDOK in silent mode).
int ShowString(int owner, unsigned id, unsigned type, const char* text, long number);

#endif
