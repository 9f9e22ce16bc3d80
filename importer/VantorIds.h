#pragma once
// Resource and control ids of Vantor's dialogs. Ids are per dialog, so the same number names different controls
// in different dialogs (1008 is "Open File List" in the main dialog and the record tree in the DICOMDIR browser).

namespace brelam::kova
{

enum VantorResourceId : unsigned
{
    IDD_ABOUTBOX = 100,
    IDS_ABOUTBOX = 101,
    IDD_VANTOR_DIALOG = 102,
    IDP_SOCKETS_INIT_FAILED = 103,
    IDR_MAINFRAME = 128,
    IDD_DICOMDIR_LOADER = 129,
    IDD_DEMOGRAPHICS_EDIT = 130,
    IDD_DES_SCRIPT = 131,
    IDD_SELECT_DIALOG = 140,
    IDM_ABOUTBOX = 0x0010
};

// Main dialog (resource 102)
enum VantorControlId : int
{
    IDC_IMPORT = 1,
    IDC_EXIT = 2,
    IDC_SAVE_FILE_LIST = 3,
    IDC_APPLY_WEBAPI = 4,
    IDC_CANCEL_WEBAPI = 5,
    IDC_FILE_LIST = 1001,
    IDC_PROGRESS = 1002,
    IDC_STATUS = 1004,
    IDC_CLEAR_IMPORT_LIST = 1005,
    IDC_SELECT = 1006,
    IDC_CLEAR_ERROR_LIST = 1007,
    IDC_OPEN_FILE_LIST = 1008,
    IDC_BUILD_TEXT = 1012,
    IDC_KOVA_DB_ONLY = 1013,
    IDC_OVERWRITE = 1014,
    IDC_DO_NOT_COMPRESS = 1015,
    IDC_STOP = 1016,
    IDC_SAVE_BEFORE_ENCODE = 1018,
    IDC_MODIFY_DEMOGRAPHICS = 1019,
    IDC_ISOLATE_FAILS = 1020,
    IDC_SCRIPT_ENABLE = 1022,
    IDC_STRYKER_PRODUCTION = 1023,
    IDC_STRYKER_OP_DATA = 1024,
    IDC_STRYKER_IMAGE_FIXES = 1025,
    IDC_STRYKER_ZIP_ARCHIVE = 1026,
    IDC_SCIMAGE = 1027,
    IDC_FUJI_SYNAPSIS = 1028,
    IDC_DATA_EDIT_SCRIPT = 1029,
    IDC_MAX_FILES = 1030,
    IDC_MAX_SIZE = 1031,
    IDC_WEBAPI_ADDRESS = 1032,
    IDC_AE_TITLES = 1033,
    IDC_AE_TITLES_LABEL = 1034,
    IDC_IMPORT_METHOD = 1035,
    IDC_IMPORT_METHOD_LABEL = 1036,
    IDC_WEBAPI_ADDRESS_LABEL = 1037,
    IDC_VUX_DB_ONLY = 1038,
    IDC_ANONYMIZE = 1046,
    IDC_NO_ACCESS = 1047,
    IDC_MAX_SIZE_LABEL = 1050
};

// DICOMDIR browser (resource 129)
enum DicomDirLoaderControlId : int
{
    IDC_DD_CLEAR = 1005,
    IDC_DD_TREE = 1008,
    IDC_DD_CURRENT_FILES = 1009,
    IDC_DD_ADD_TO_LIST = 1010,
    IDC_DD_CHOSEN_FILES = 1011,
    IDC_DD_ADD_ENTIRE = 1012
};

// Demographics dialog (resource 130)
enum DemographicsControlId : int
{
    IDC_DEMO_MODIFY = 1,
    IDC_DEMO_CANCEL_IMPORT = 2,
    IDC_DEMO_USE_CURRENT = 3,
    IDC_DEMO_CANCEL_ALL = 4,
    IDC_DEMO_QUERY_DB = 1016,
    IDC_DEMO_CURRENT_ID = 1021,
    IDC_DEMO_QUERY_LIST = 1027,
    IDC_DEMO_CURRENT_NAME = 1039,
    IDC_DEMO_CURRENT_DOB = 1040,
    IDC_DEMO_CURRENT_INSTITUTION = 1041,
    IDC_DEMO_NEW_ID = 1042,
    IDC_DEMO_NEW_NAME = 1043,
    IDC_DEMO_NEW_DOB = 1044,
    IDC_DEMO_NEW_INSTITUTION = 1045,
    IDC_DEMO_EARLIER_ANSWER = 1046
};

// Edit-script dialog (resource 131)
enum DesScriptControlId : int
{
    IDC_DES_TEST = 3,
    IDC_DES_SCRIPT = 1021
};

// File and folder picker (resource 140)
enum SelectDialogControlId : int
{
    IDC_SEL_FOLDER = 1091,
    IDC_SEL_ITEMS = 1120,
    IDC_SEL_UP = 1200,
    IDC_SEL_DRIVES = 1201
};

} // namespace brelam::kova
