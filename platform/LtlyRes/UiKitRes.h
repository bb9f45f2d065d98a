// Resource ids of the screen kit, shared by the resource library and the programs.
#pragma once

// The views' dialog template: a captionless pop-up without controls.
#define IDD_VIEW 100
// The help file's language suffix.
#define IDS_HELP_LANGUAGE 251
