/*
 * Runs the script in the edit field against an empty data set before the dialog accepts it.
 * TestScript fetches the text, sets the engine's step limit for the run through TestLimits and
 * shows a message when the run throws; the Test button and OK both go through it.
 */
#include "importer/DESScriptDlg.h"

#include <memory>

#include "common/KovaException.h"
#include "importer/EditScript.h"
#include "importer/VantorIds.h"
#include "importer/VantorResources.h"

namespace brelam::kova
{

namespace
{

// The engine's limits for the time of one test run, then back to what the thread had.
class TestLimits
{
public:
    explicit TestLimits(script::ScriptEngine& engine) : m_engine(engine), m_saved(engine.Limits())
    {
        script::ScriptLimits limits = m_saved;
        limits.maxSteps = CDESScriptDlg::TestStepLimit;
        m_engine.SetLimits(limits);
    }
    // Runs also when the script throws, so the engine gets its earlier limits back before the
    // error is shown.
    ~TestLimits() { m_engine.SetLimits(m_saved); }
    TestLimits(const TestLimits&) = delete;
    TestLimits& operator=(const TestLimits&) = delete;

private:
    script::ScriptEngine& m_engine;
    script::ScriptLimits m_saved;
};

} // namespace

// The comma expression registers the dialog template before the base class is constructed with its
// id.
CDESScriptDlg::CDESScriptDlg(CWnd* parent) : CDialog((RegisterVantorResources(), UINT(IDD_DES_SCRIPT)), parent)
{
    MapCommand(BN_CLICKED, IDC_DES_TEST, &CDESScriptDlg::OnTest);
}

void CDESScriptDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_DES_SCRIPT, scriptText);
}

bool CDESScriptDlg::TestScript()
{
    // Copies the edit field into scriptText by way of DoDataExchange; without it the run would
    // test the old text.
    UpdateData(TRUE);
    auto meta = std::make_shared<DcDirMetaInfo>();
    dirInitMetaInfo(meta.get());
    auto dataSet = std::make_shared<DcElemList>(nullptr, 0, UID_TS_EXPLICIT_LE);
    DcAssocInfo assoc;
    dirInitAssocInfo(&assoc);
    std::string failure;
    try
    {
        TestLimits limits(EditScriptEngine());
        RunEditScript(assoc, meta, dataSet, scriptText);
        return true;
    }
    catch (...)
    {
        failure = CurrentExceptionText(); // the whole catch ladder; empty for what none of its rungs knows
    }
    if (failure.empty())
        failure = "The script failed with an unknown error.";
    MessageBox(failure.c_str(), nullptr, MB_OK);
    return false;
}

void CDESScriptDlg::OnTest()
{
    TestScript();
}

void CDESScriptDlg::OnOK()
{
    if (TestScript())
        CDialog::OnOK();
}

} // namespace brelam::kova
