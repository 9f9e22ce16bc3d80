#pragma once
// CWinApp: the program object. RunApplication makes the calling thread the UI thread, installs the view and
// calls InitInstance, where all of a dialog program's work happens; no message loop follows it.
//
//   class CMorvelApp : public CWinApp { public: BOOL InitInstance() override; };
//   CMorvelApp theApp;
//   int main(int argc, char** argv) { return platform::ui::RunApplication(argc, argv, backend); }

#include <string>

#include "platform/ui/CString.h"
#include "platform/ui/Wnd.h"

namespace platform::ui
{
class Backend;
}

class CWinApp
{
public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() { return TRUE; }
    // The process exit code (SetExitCode; 0 by default).
    virtual int ExitInstance() { return m_exitCode; }
    void SetExitCode(int code) { m_exitCode = code; }
    int GetExitCode() const { return m_exitCode; }

    // Names the profile store: <root>/cfg/<program title>.ini (the key text itself is not needed on Linux).
    void SetRegistryKey(const char* key);
    CString GetProfileString(const char* section, const char* entry, const char* fallback = nullptr);
    BOOL WriteProfileString(const char* section, const char* entry, const char* value);
    void OnHelp() {}

    CWnd* m_pMainWnd = nullptr;
    std::string m_pszAppName; // the program's title; the program file's name when empty
    std::string m_pszRegistryKey;
    int m_argc = 0;
    char** m_argv = nullptr;

private:
    int m_exitCode = 0;
};

CWinApp* AfxGetApp();
// The program's title: CWinApp::m_pszAppName, else the program file's name.
std::string AfxGetAppName();
CWnd* AfxGetMainWnd();

// Process set-up calls of the original platform; nothing to do on Linux.
inline void InitCommonControls() {}
inline void AfxEnableControlContainer() {}
inline BOOL AfxSocketInit()
{
    return TRUE;
}

constexpr UINT SND_ALIAS = 0x00010000, SND_ASYNC = 0x0001;
// A named system sound: recorded, and the terminal bell.
BOOL PlaySound(const char* name, void* module, DWORD flags);

namespace platform::ui
{

// Runs the application object: argc/argv go to it, the calling thread becomes the UI thread, the backend
// (null: headless) becomes the view; returns ExitInstance's code.
int RunApplication(int argc, char** argv, Backend* backend = nullptr);

} // namespace platform::ui
