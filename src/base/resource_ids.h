// SPDX-License-Identifier: Zlib
// The stub's resource ids: its two dialogs and their controls, the package
// icon and the descriptor's resource type. res/sfxstub.rc includes this
// file too, so it holds #defines only (the resource compiler reads no enum).
#ifndef SFX_RESOURCE_IDS_H
#define SFX_RESOURCE_IDS_H

#define SFX_PROGRESS_DIALOG 101
#define SFX_PASSWORD_DIALOG 102
#define SFX_ICON_GROUP 103      // the package icon, also the dialogs' icon
#define SFX_PASSWORD_FIELD 104  // the password dialog's edit control
#define SFX_DIALOG_TEXT 200     // the static text of both dialogs
#define SFX_PROGRESS_BAR 1000   // the progress dialog's bar

#define SFX_DESCRIPTOR_TYPE 1024

#endif
