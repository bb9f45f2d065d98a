// Resource ids of the tariff wizard: soft-key commands, texts of the resource library, the menu
// bar, and the pages' control ids.
#pragma once

// Soft-key commands.
#define ID_WIZARD_CANCEL 2007
#define ID_WIZARD_BACK 2008
#define ID_WIZARD_NEXT 2009
#define ID_WIZARD_FINISH 2010

#define IDS_WIZARD_CAPTION 102
#define IDS_WIZARD_CANCEL 141
#define IDS_WIZARD_NEXT 142
#define IDS_WIZARD_BACK 143
#define IDS_WIZARD_FINISH 144
#define IDS_WIZARD_TITLE 211
#define IDS_WIZARD_SAVE_FAILED 330

#define IDR_WIZARD_MENUBAR 105

// Country and operator page.
#define IDS_OTHER_ENTRY 155
#define IDS_COUNTRY_LABEL 166
#define IDS_OPERATOR_LABEL 167

// Tariff selection page and the database download.
#define IDS_UPDATE_TARIFFS_LINK 153
#define IDS_EDIT_TARIFF_CHECK 154
#define IDS_NEW_CUSTOM_TARIFF 156
#define IDS_NEW_TARIFF_BASE_NAME 189
#define IDS_UPDATE_QUESTION 190
#define IDS_UPDATE_DONE 193
#define IDS_UPDATE_FAILED 194
#define IDS_TARIFF_LABEL 278
#define IDS_UNKNOWN_DATE 308

// Control ids of the pages (each page its own range).
#define IDC_COUNTRY_LABEL 1100
#define IDC_COUNTRY_LIST 1101
#define IDC_OPERATOR_LABEL 1102
#define IDC_OPERATOR_LIST 1103

#define IDC_TARIFF_LABEL 1200
#define IDC_TARIFF_LIST 1201
#define IDC_TARIFF_DESCRIPTION 1202
#define IDC_EDIT_TARIFF 1203
#define IDC_UPDATE_TARIFFS 1204
