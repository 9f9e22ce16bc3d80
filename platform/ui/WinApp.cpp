/*
 * Keeps one process-wide pointer to the program object, set by its constructor, and answers the
 * free functions through it. Profile calls build their file object anew from the current title, so
 * changing the title changes the file used. RunApplication needs the object to exist already and
 * returns 1 otherwise.
 */
#include "platform/ui/WinApp.h"

#include <filesystem>

#include "platform/os/Profile.h"
#include "platform/os/ProgramPath.h"
#include "platform/os/Sound.h"
#include "platform/ui/UiThread.h"

namespace
{

CWinApp*& TheApp()
{
    // Null before any constructor runs, so a global CWinApp in another source file can register
    // itself during start-up.
    static CWinApp* app = nullptr;
    return app;
}

platform::os::ProfileFile Profile()
{
    return platform::os::ProfileFile(platform::os::GetProfileFilePath(AfxGetAppName()));
}

} // namespace

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName ? appName : "")
{
    TheApp() = this;
}

CWinApp::~CWinApp()
{
    // A later CWinApp replaces an earlier one, whose destruction must then leave the newer pointer
    // alone.
    if (TheApp() == this)
        TheApp() = nullptr;
}

void CWinApp::SetRegistryKey(const char* key)
{
    m_pszRegistryKey = key ? key : "";
}

CString CWinApp::GetProfileString(const char* section, const char* entry, const char* fallback)
{
    return Profile().GetString(section ? section : "", entry ? entry : "", fallback ? fallback : "");
}

BOOL CWinApp::WriteProfileString(const char* section, const char* entry, const char* value)
{
    return Profile().WriteString(section ? section : "", entry ? entry : "", value ? value : "") ? TRUE : FALSE;
}

CWinApp* AfxGetApp()
{
    return TheApp();
}

std::string AfxGetAppName()
{
    if (CWinApp* app = TheApp(); app && !app->m_pszAppName.empty())
        return app->m_pszAppName;
    return std::filesystem::path(platform::os::GetModuleFilePath()).filename().string();
}

CWnd* AfxGetMainWnd()
{
    CWinApp* app = TheApp();
    return app ? app->m_pMainWnd : nullptr;
}

BOOL PlaySound(const char* name, void*, DWORD)
{
    platform::os::PlaySystemSound(name ? name : "");
    return TRUE;
}

namespace platform::ui
{

int RunApplication(int argc, char** argv, Backend* backend)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    app->m_argc = argc;
    app->m_argv = argv;
    UiThreadScope uiThread;
    SetBackend(backend);
    // Declared after uiThread, so it is destroyed first: the view is removed while this thread's
    // UiThreadScope still lives, even if InitInstance throws.
    struct ResetBackend
    {
        ~ResetBackend() { SetBackend(nullptr); }
    } resetBackend;
    app->InitInstance();
    return app->ExitInstance();
}

} // namespace platform::ui
