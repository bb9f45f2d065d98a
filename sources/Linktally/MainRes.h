// Resource ids of the main program: its own icon and the resource library's texts, menu bar and
// accelerators.
#pragma once

#define IDI_MAINPROGRAM 128

#define IDS_ACTION_REPORTS 111
#define IDS_ACTION_ALARMS 112
#define IDS_ACTION_CONNECTIONS 113
#define IDS_ACTION_TODAY 114
#define IDS_ACTION_EXPORT 200
#define IDS_ACTION_REPORTS_SUB 213
#define IDS_ACTION_ALARMS_SUB 214
#define IDS_ACTION_CONNECTIONS_SUB 215
#define IDS_ACTION_EXPORT_SUB 216
#define IDS_ACTION_TODAY_SUB 217
#define IDS_ABOUT_SECOND_LINE 65533
#define IDS_ABOUT_VERSION 65534

#define IDR_MAIN_MENUBAR 20
#define IDR_MAIN_ACCELERATORS 223

#define ID_APP_ABOUT 40025
#define ID_APP_EXIT 0xE141

#define IDC_ACTION_LIST 974
// The content control every view places.
#define IDC_VIEW_CONTENT 38259
