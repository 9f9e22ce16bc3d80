#pragma once
// CDESScriptDlg: where the operator writes the edit script the import thread runs over every data set. It
// accepts only a script that runs: Test and OK run the text once over an empty data set and show the error
// text when it fails, and OK then keeps the dialog open.
//
//   CDESScriptDlg dlg(this);
//   dlg.scriptText = current;
//   if (dlg.DoModal() == IDOK) current = dlg.scriptText;
//
// The run uses the calling thread's engine (the UI thread's, never the import thread's) and a step limit, so a
// script that loops ends with an error instead of freezing the window.

#include <cstdint>

#include "platform/ui/Dialog.h"

namespace brelam::kova
{

class CDESScriptDlg : public CDialog
{
public:
    explicit CDESScriptDlg(CWnd* parent);

    // Runs the edit's text over an empty data set; false (after the error is shown) when it fails.
    bool TestScript();

    CString scriptText;

    // Statements and loop rounds a test run may take.
    static constexpr std::uint64_t TestStepLimit = 2000000;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;

private:
    void OnTest();
};

} // namespace brelam::kova
