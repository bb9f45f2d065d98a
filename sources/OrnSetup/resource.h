// Resource ids of the installer's own templates, icons and strings.
#pragma once

#define IDI_SETUP 107
#define IDD_LANGUAGE 127
#define IDC_LANGUAGE_COMBO 1036
#define IDC_LANGUAGE_PROMPT 1037

#define IDS_SELECT_LANGUAGE 6
#define IDS_WIZARD_NOT_BUILT 900
