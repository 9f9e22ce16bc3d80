/*
 * Builds the meta information and the data set in one constructor, so that both carry the same SOP
 * class and take their SOP instance UID from one argument; Write then passes the pair to the
 * toolkit. The institution name holds quotes, brackets and a colon to try the JSON escaping.
 */
#pragma once
// A small CT object (data set and file meta) for the upload tests, written as a Part 10 file when asked.

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcElemSq.h"
#include "platform/dicomkit/DcFile.h"

namespace webapitest
{

struct TestObject
{
    DcDirMetaInfo meta;
    DcElemList dataSet;

    explicit TestObject(const std::string& studyUid = "1.2.826.0.1.3680043.2.1125.1",
                        const std::string& sopUid = "1.2.826.0.1.3680043.2.1125.1.7")
    {
        dirInitMetaInfo(&meta);
        dirMetaSetSopClass(&meta, "1.2.840.10008.5.1.4.1.1.2");
        dirMetaSetTransferSyntax(&meta, "1.2.840.10008.1.2.1");
        // The bound keeps a long UID inside the field; the last byte stays as dirInitMetaInfo left
        // it.
        std::strncpy(meta.sopInstanceUid, sopUid.c_str(), sizeof meta.sopInstanceUid - 1);
        std::strcpy(meta.srcAeTitle, "RURIVE_CT");
        dataSet.add(new DcElem(0x00080016, "1.2.840.10008.5.1.4.1.1.2"));
        dataSet.add(new DcElem(0x00080018, sopUid));
        dataSet.add(new DcElem(0x00080080, "St. Mary's \"North\" [A:B]"));
        dataSet.add(new DcElem(0x00100010, "DOE^JANE"));
        dataSet.add(new DcElem(0x0020000D, studyUid));
        dataSet.add(new DcElem(0x00280030, "0.5\\0.7"));
        dataSet.add(new DcElem(0x7FE00010, std::string(64, 'x'), DC_VR_OW));
    }
    ~TestObject() { dirFreeMetaInfo(&meta); }
    // The destructor frees what meta holds, so a copy could free it again.
    TestObject(const TestObject&) = delete;
    TestObject& operator=(const TestObject&) = delete;

    bool Write(const std::filesystem::path& path)
    {
        // A folder that cannot be made throws here; false comes only from the toolkit's result.
        std::filesystem::create_directories(path.parent_path());
        return dirWriteFile(path.c_str(), &meta, &dataSet) == DC_OK;
    }
};

} // namespace webapitest
