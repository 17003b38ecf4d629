/* Resource identifiers shared by the code and the resource script. */
#pragma once

/* Icons */
#define IDI_SAVER_CLASS 100 /* asked for by the window class; the module has none */
#define IDI_SAVER       102

/* Strings. Only 1001 and 1007 are loaded by the code; 100, 1002 and 1008-1010 are kept as part of
   the module's resources (the table is part of what the module carries, and a test pins its text). */
#define IDS_DESCRIPTION     100
#define IDS_PROFILE_FILE    1001
#define IDS_DESKTOP_SECTION 1002
#define IDS_PROFILE_SECTION 1007
#define IDS_NO_HELP_MEMORY  1008
#define IDS_HELP_FILE       1009
#define IDS_HELP_KEYWORD    1010

/* The speed dialog and its controls */
#define IDD_SPEED_SETTINGS 2003
#define IDC_SPEED_OK       1003
#define IDC_SPEED_CANCEL   1004
#define IDC_SPEED_SCROLL   1005
