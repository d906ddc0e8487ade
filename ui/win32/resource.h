#pragma once
// Resource ids of the Win32 updater: dialog templates, icon and strings.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_UPDATE_DIALOG 102
#define IDR_MAINFRAME 128
// System-menu command of the About entry (the low four bits are the system's).
#define IDM_ABOUTBOX 0x0010
