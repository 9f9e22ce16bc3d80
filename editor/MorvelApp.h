#pragma once
// CMorvelApp: Morvel's application object; InitInstance registers the private dictionary entries and runs the
// main dialog, and the program ends when the dialog closes.

#include "platform/ui/WinApp.h"

namespace morvel
{

class CMorvelApp : public CWinApp
{
public:
    CMorvelApp();
    BOOL InitInstance() override;
};

} // namespace morvel
