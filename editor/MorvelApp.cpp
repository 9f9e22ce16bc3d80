/*
 * Registers the dictionary entries before the dialog exists, because the dialog already reads the
 * files named on the command line while it initialises.
 */
#include "editor/MorvelApp.h"

#include "common/DicomDictionary.h"
#include "editor/MorvelDlg.h"

namespace morvel
{

CMorvelApp::CMorvelApp() : CWinApp("Morvel") {}

BOOL CMorvelApp::InitInstance()
{
    CWinApp::InitInstance();
    brelam::kova::RegisterDicomDictionary();
    AfxEnableControlContainer();
    CMorvelDlg dialog(std::vector<std::string>(m_argv, m_argv + m_argc));
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}

} // namespace morvel
