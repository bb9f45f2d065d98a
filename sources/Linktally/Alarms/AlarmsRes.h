// Resource and control ids of the Alarms view and the alarm editor.
#pragma once
#include <windows.h>

enum : UINT {
    IDS_ALARMS_TITLE = 112,
    IDS_ALARM_TEXT = 121,
    IDS_PERIOD_DAY = 122, // 123 week, 124 billing month
    IDS_KIND_TRAFFIC = 125,
    IDS_KIND_MONEY = 126,
    IDS_ALARM_SENTENCE = 127,
    IDS_UNIT_PERCENT = 148,
    IDS_CHOICE_KB = 175, // 176 MB, 177 GB
    IDS_CHOICE_PERCENT = 259,
    IDS_DELETE_ALARM_QUESTION = 197,
    IDS_NO_ALARMS = 198,
    IDS_ALARM_EDITOR_TITLE = 264,
    IDS_PERIOD_NAME_DAY = 268, // 269 week, 270 billing month

    IDMB_ALARM_EDITOR = 126,
    IDMB_ALARMS_VIEW = 129,

    ID_ALARM_NEW = 40033,
    ID_ALARM_EDIT = 40034,
    ID_ALARM_DELETE = 40035,

    IDC_ALARMS_LIST = 38259,
};

// The menu of a link's choices asks for the sentence to be rebuilt with this.
inline constexpr UINT WM_ALARM_SENTENCE_CHANGED = WM_APP;
