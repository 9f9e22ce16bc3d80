#pragma once
// One of pydicom's sample files read with the kit; the meta's private bytes are freed with it.

#include <string>

#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcFile.h"

namespace archivetest
{

const std::string kSamples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

struct DicomObject
{
    explicit DicomObject(const std::string& name)
    {
        dirInitMetaInfo(&meta);
        ok = dirReadFile((kSamples + name).c_str(), &meta, &list) == DC_OK;
    }
    ~DicomObject() { dirFreeMetaInfo(&meta); }
    DicomObject(const DicomObject&) = delete;
    DicomObject& operator=(const DicomObject&) = delete;
    DcDirMetaInfo meta;
    DcElemList list;
    bool ok = false;
};

} // namespace archivetest
