#pragma once
// The demographics step as a run meets it: the main dialog runs under the headless driver, CheckDemographics
// runs on a worker of the test as it runs on the import thread, and the test plays the operator.

#include <memory>
#include <string>

#include <boost/thread/thread.hpp>

#include "importer/DemographicsCheck.h"
#include "importer/DemographicsEditDlg.h"
#include "tests/importer/VantorDlgFixture.h"

namespace vantortest
{

inline const char* const DemographicsCaption = "Modify/Confirm Demographics";

// A data set holding the five elements the step reads; an empty text leaves its element out.
inline std::unique_ptr<DcElemList> PatientObject(const std::string& id, const std::string& name,
                                                 const std::string& birthDate = "", const std::string& institution = "",
                                                 const std::string& studyUid = "1.2.3.4")
{
    auto dataSet = std::make_unique<DcElemList>();
    const std::pair<DcTag, const std::string*> values[] = {{0x00100010, &name},
                                                           {0x00100020, &id},
                                                           {0x00100030, &birthDate},
                                                           {0x00080080, &institution},
                                                           {0x0020000D, &studyUid}};
    for (const auto& [tag, text] : values)
        if (!text->empty())
            dataSet->add(new DcElem(tag, *text));
    return dataSet;
}

class DemographicsRun : public VantorDialogTest
{
protected:
    void SetUp() override
    {
        VantorDialogTest::SetUp();
        CancelAllImports = false;
        CancelCurrentImport = false;
    }
    void TearDown() override
    {
        if (worker.joinable())
        {
            driver.EndAll(); // a failed test may leave the question open
            worker.join();
        }
        VantorDialogTest::TearDown();
    }

    // Starts the check of one object as the import thread runs it.
    void Check(DcElemList& dataSet, const std::string& path = "/cd/IM0001")
    {
        done = false;
        worker = boost::thread(
            [this, &dataSet, path]
            {
                result = CheckDemographics(dialog.get(), decisions, dataSet, connection, path);
                done = true;
            });
    }
    // The check's answer, once it has ended.
    bool Result()
    {
        driver.WaitUntil([this] { return done.load(); }, "the demographics check ended");
        worker.join();
        driver.WaitForDialog("Vantor");
        return result;
    }
    // A check that must end without asking.
    bool CheckSilently(DcElemList& dataSet, const std::string& path = "/cd/IM0002")
    {
        Check(dataSet, path);
        return Result();
    }
    void WaitForQuestion() { driver.WaitForDialog(DemographicsCaption); }

    std::vector<std::string> NewInfo()
    {
        return {driver.Text(IDC_DEMO_NEW_ID), driver.Text(IDC_DEMO_NEW_NAME), driver.Text(IDC_DEMO_NEW_DOB),
                driver.Text(IDC_DEMO_NEW_INSTITUTION)};
    }
    std::vector<std::string> CurrentInfo()
    {
        return {driver.Text(IDC_DEMO_CURRENT_ID), driver.Text(IDC_DEMO_CURRENT_NAME), driver.Text(IDC_DEMO_CURRENT_DOB),
                driver.Text(IDC_DEMO_CURRENT_INSTITUTION)};
    }
    void TypeNewInfo(const std::vector<std::string>& values)
    {
        const int ids[] = {IDC_DEMO_NEW_ID, IDC_DEMO_NEW_NAME, IDC_DEMO_NEW_DOB, IDC_DEMO_NEW_INSTITUTION};
        for (std::size_t i = 0; i < values.size() && i < 4; ++i)
            driver.Type(ids[i], values[i]);
    }

    DemographicsDecisions decisions;
    CKovaDbConnection* connection = nullptr;
    boost::thread worker;
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
};

// What the step left in a data set: ID, name, birth date and institution.
inline std::vector<std::string> Demographics(const DcElemList& dataSet)
{
    const DemographicsRecord record = ReadDemographics(dataSet);
    return {record.patientId, record.patientName, record.birthDate, record.institutionName};
}

} // namespace vantortest
