/* Resource identifiers of the two password stand-ins, shared by their code and resource scripts. */
#pragma once

/* Dialogs */
#define IDD_VERIFY_PASSWORD 100 /* PASSWORD.CPL: asks for the password over the saver */
#define IDD_CHANGE_PASSWORD 200 /* MPR.DLL: sets or changes it */

/* Controls of the check dialog */
#define IDC_VERIFY_PROMPT   1001
#define IDC_VERIFY_PASSWORD 1002
#define IDC_VERIFY_NOTICE   1003 /* the wait after a wrong password, empty when there is none */

/* Controls of the change dialog */
#define IDC_OLD_LABEL        2001
#define IDC_OLD_PASSWORD     2002
#define IDC_NEW_LABEL        2003
#define IDC_NEW_PASSWORD     2004
#define IDC_CONFIRM_LABEL    2005
#define IDC_CONFIRM_PASSWORD 2006
