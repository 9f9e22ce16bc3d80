// pydicom's character-set samples uploaded to the test server: every text of the data set the server receives in
// the C-STORE request, read by python3's JSON reader, is the text python3-pydicom reads in the file (and so what
// the database route registers, which tests/archive compares with pydicom as well).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/DicomElemHelpers.h"
#include "network/CStoreUpload.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/network/peer/WebApiFixture.h"
#include "tests/support/Command.h"

using namespace webapitest;

namespace
{

const std::filesystem::path Samples = "/usr/lib/python3/dist-packages/pydicom/data/charset_files";

// For each pair of arguments (a request body, the file it describes), a line for every standard text element of
// the file (items of sequences too) that is not in the body's data set as pydicom reads it (the first value of
// several), and one when the request's "institution" is not the Institution Name pydicom reads in the object the
// request put in the file store; then how many files, texts and institutions were compared. Private elements the
// toolkit reads as UN are not sent.
const char* const CompareWithPydicom = R"PY(
import sys, json, os, pydicom
compared = 0
def compare(name, items, received):
    global compared
    for e in items:
        key = "%04x,%04x" % (e.tag.group, e.tag.elem)
        if e.VR == "SQ":
            for i, item in enumerate(e.value):
                compare(name + " " + key + "[%d]" % i, item, received[key][i])
        elif e.VR in ("PN", "LO", "SH", "ST", "LT", "UT", "UC") and e.tag.group % 2 == 0:
            value = e.value[0] if e.VM > 1 else e.value
            got = received.get(key)
            if e.VR == "PN" and got is not None:
                got = got.rstrip("=")  # pydicom leaves a name's trailing empty component groups out
            if got != str(value if value is not None else ""):
                print("%s %s: %r received, %r in the file" % (name, key, received.get(key), str(value)))
            compared += 1
institutions = 0
for body_path, dcm_path in zip(sys.argv[1::2], sys.argv[2::2]):
    body = json.load(open(body_path, encoding="utf-8"))
    compare(os.path.basename(dcm_path), pydicom.dcmread(dcm_path), body["pacs"]["body"]["file_format"]["data_set"])
    info = body["pacs"]["header"]["requestinfo"]
    stored = pydicom.dcmread(os.path.join(info["rootdirectory"], info["filepath"].replace("\\", "/").lstrip("/")))
    if "InstitutionName" in stored:
        if info["institution"] != str(stored.InstitutionName)[:64]:
            print("%s institution: %r sent, %r stored" % (os.path.basename(dcm_path), info["institution"],
                                                           str(stored.InstitutionName)))
        institutions += 1
print("%d files, %d texts, %d institutions" % (len(sys.argv) // 2, compared, institutions))
)PY";

class CharsetUploadTest : public WebApiTest
{
};

} // namespace

TEST_F(CharsetUploadTest, TheServerReceivesTheNamesPydicomReadsInEverySample)
{
    if (!std::filesystem::exists(Samples))
        GTEST_SKIP() << "python3-pydicom's samples are not installed";
    auto& server = Start();
    SetupWebApi("vuximport://url@127.0.0.1/api");
    ASSERT_TRUE(FetchImportAeTitles());
    ae_title_t title;
    ASSERT_TRUE(FindWebAeTitle("Main - RURIVE_CT - 12", title));

    std::string arguments;
    int uploaded = 0, institutions = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Samples))
    {
        if (entry.path().extension() != ".dcm")
            continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        DcDirMetaInfo meta;
        dirInitMetaInfo(&meta);
        const std::unique_ptr<DcDirMetaInfo, void (*)(DcDirMetaInfo*)> freed(&meta, dirFreeMetaInfo);
        DcElemList dataSet;
        ASSERT_EQ(dirReadFile(entry.path().c_str(), &meta, &dataSet), DC_OK);
        // The file store needs the UIDs that two samples lack; some samples' meta information names another instance.
        for (const DcTag uid : {DcTag(0x0020000D), DcTag(0x00080018)})
            if (!dataSet.getElem(uid))
                dataSet.add(new DcElem(uid, "1.2.826.0.1.3680043.2.1125." + std::to_string(uploaded + 1)));
        // An Institution Name in the sample's own set: the bytes of its Patient's Name, where it has one.
        if (dataSet.getElem(0x00100010))
        {
            dataSet.add(new DcElem(0x00080080, BoundedText(dataSet, 0x00100010, 1024)));
            ++institutions;
        }
        dirUpdateMetaInfo(&meta, &dataSet);
        ASSERT_TRUE(UploadViaWebApi(entry.path().string(), &dataSet, &meta, title, true, true));
        const auto requests = server.RequestsFor("/api/cstore");
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(++uploaded));
        EXPECT_EQ(requests.back().verdict, "cstore");
        const auto body = testsupport::WriteFile(tmp / (name + ".json"), requests.back().body);
        arguments += " '" + body.string() + "' '" + entry.path().string() + "'";
    }
    ASSERT_GE(uploaded, 15);
    const std::string script = testsupport::WriteFile(tmp / "compare.py", CompareWithPydicom).string();
    const std::string differences =
        testsupport::CommandOutput("PYTHONIOENCODING=utf-8 /usr/bin/python3 '" + script + "'" + arguments + " 2>&1");
    EXPECT_EQ(differences.substr(0, differences.find(" files, ")), std::to_string(uploaded)) << differences;
    EXPECT_THAT(differences, testing::HasSubstr(", " + std::to_string(institutions) + " institutions")) << differences;
}
