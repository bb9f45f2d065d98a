// The menu-bar resource (RCDATA), shared by the resource library's .rc files and the shell.
//
//   <id> RCDATA
//   BEGIN
//       LTLY_MENUBAR_VERSION, <button count>,
//       <command>, <text id>, <pop-up menu id>, <pop-up index>,   // one line per button
//       ...
//   END
//
// Every field is a 16-bit word. A button with text id 0 has no text. A button opens a pop-up
// when its menu id is not LTLY_MB_NOMENU: the pop-up is the sub-menu at <pop-up index> of that
// MENU resource (of the same library). A button without a pop-up sends its command to the bar's
// owner when tapped. Files that are not this format (wrong version, count beyond the data) make
// SHCreateMenuBar fail.
#pragma once

#define LTLY_MENUBAR_VERSION 1
#define LTLY_MB_NOMENU 0xFFFF
// The most buttons a bar takes (a device bar has two soft keys, a few more fit a wide screen).
#define LTLY_MB_MAXBUTTONS 16

#ifndef RC_INVOKED
#include <cstdint>

struct LtlyMenuBarHeader {
    uint16_t version;
    uint16_t count;
};

struct LtlyMenuBarButton {
    uint16_t command;
    uint16_t textId;
    uint16_t menuId;
    uint16_t popupIndex;
};

static_assert(sizeof(LtlyMenuBarHeader) == 4 && sizeof(LtlyMenuBarButton) == 8,
              "the menu-bar resource is packed 16-bit words");
#endif
