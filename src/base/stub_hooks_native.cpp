// SPDX-License-Identifier: Zlib
// The stub's hooks in the native build (sfxcore): no window system, so
// nothing is drained, reported, shown or started, and every message is
// answered as a user who says yes would; strings come from the stub's own
// string table, generated from res/sfxstub.rc.
#include "base/stub_hooks.h"

#include <string.h>

namespace {

struct StringEntry {
    unsigned id;
    const char* text;
};

const StringEntry kStrings[] = {
#include "string_table.inc"
};

void NoDrain(void) {}
void NoProgress(int32_t ratio) { (void)ratio; }
int NoMessage(int owner, const char* text, const char* title, unsigned type) {
    (void)owner;
    (void)text;
    (void)title;
    return type == MSG_YESNO ? MSG_IDYES : MSG_IDOK;
}
void NoShow(int withBar) { (void)withBar; }
void NoLaunch(const char* command) { (void)command; }

// As LoadStringA: the text cut to size - 1 bytes and terminated; 0 for a
// string the table does not have.
int TableString(unsigned id, char* buf, int size) {
    if (size <= 0) return 0;
    for (const StringEntry& e : kStrings) {
        if (e.id != id) continue;
        size_t n = strlen(e.text);
        if (n > (size_t)size - 1) n = (size_t)size - 1;
        memcpy(buf, e.text, n);
        buf[n] = '\0';
        return (int)n;
    }
    buf[0] = '\0';
    return 0;
}

const StubHooks kNativeHooks = {NoDrain, NoProgress, NoProgress, NoMessage, NoShow, TableString, NoLaunch};

}  // namespace

StubHooks stubHooks = kNativeHooks;

void stubHooksReset(void) { stubHooks = kNativeHooks; }
