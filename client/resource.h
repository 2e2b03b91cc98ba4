// Public: the ids of the client's resource script: dialogs, controls, menus, strings, icon.
#pragma once

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_VARNEXCLIENT_DIALOG 102
#define IDD_DIALOG_SOFTWARE_DOWNLOAD 135

// Icon, menu and strings.
#define IDR_MAINFRAME 128
#define IDR_MENU_DOWNLOAD 138
#define IDS_ABOUTBOX 101
#define IDP_SOCKETS_INIT_FAILED 103
#define IDS_APP_TITLE 57344

// The system menu's about entry.
#define IDM_ABOUTBOX 0x0010

// Controls.
#define IDC_MFCLINK_EMAIL 1000
#define IDC_MFCLINK_QQ 1001
#define IDC_EDIT_SEARCH 1002
#define IDC_LIST_SOFT 1004
#define IDC_BUTTON_SEARCH 1005
#define IDC_MFCLINK_WEBSITE 1006
#define IDC_MFCLINK_VERSION 1007
#define IDC_BUTTON_EXIT 1008
#define IDC_BUTTON_ABOUT 1009
#define IDC_STATIC_INFO 1011
#define IDC_BUTTON_CLOSE 1023
#define IDC_LIST_DOWNLOAD 1024
#define IDC_STATIC_DOWNLOAD 1027
#define IDC_STATIC_LIST 1028
#define IDC_STATIC_VERSION 1029
#define IDC_BUTTON_UPDATE_LOG 1032

// Menu commands.
#define ID_MENU_DOWNLOAD 32773
