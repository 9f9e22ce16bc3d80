#pragma once
// Resource and control ids of Morvel's dialogs.

constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr unsigned IDD_MORVEL_DIALOG = 102;
constexpr unsigned IDR_MAINFRAME = 128;
constexpr unsigned IDM_ABOUTBOX = 0x0010;

constexpr int IDC_PID = 1000;
constexpr int IDC_LOAD = 1001;
constexpr int IDC_LOAD_FOLDER = 1002;
constexpr int IDC_STDY = 1003;
constexpr int IDC_SERIES = 1004;
constexpr int IDC_IMAGE = 1005;
constexpr int IDC_ROOT_PATH = 1006;
constexpr int IDC_SAVE_AS = 1023;
constexpr int IDC_ELEMENT_LIST = 1024;
constexpr int IDC_ADD_ALL = 1025;
constexpr int IDC_SAVE_ALL = 1026;
constexpr int IDC_ELEMENT = 1028;
constexpr int IDC_ADD = 1030;
constexpr int IDC_GROUP = 1031;
constexpr int IDC_VALUE = 1032;
constexpr int IDC_DECIMAL_TO_HEX = 1033;
constexpr int IDC_DELETE = 1034;
constexpr int IDC_NEW_ELEMENT = 1035;
constexpr int IDC_EDIT = 1036;
constexpr int IDC_RESULT = 1037;
constexpr int IDC_FILES_LOADED = 1038;

// Sub-items of the element list; the list shows them in the order Tag, Description, VR, VM, Size, Value.
enum ElementColumn
{
    ColumnValue = 0,
    ColumnTag,
    ColumnDescription,
    ColumnVr,
    ColumnVm,
    ColumnSize
};
