// Reads a DICOM buffer as a structured report and as a dose-info image: the report tree is read and written as
// XML, the dose comment parsed. Nothing may crash, and the tree stays within the reader's depth.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/XmlElement.h"
#include "common/archive/KovaClientSr.h"
#include "database/KovaDbDoseTracking.h"
#include "platform/dicomkit/DcFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    DcElemList list;
    dirReadBuffer(data, size, &meta, &list);
    dirFreeMetaInfo(&meta);

    auto document = std::make_shared<brelam::kova::CSRDocument>();
    if (document->Load(list))
    {
        document->Visit(
            [](const brelam::kova::CSRContentItemPtr& item)
            {
                if (item->Depth() >= brelam::kova::SRMaxDepth)
                    std::abort();
                return true;
            });
        xmlcc::Element sr("sr");
        document->root->WriteXml(sr);
        sr.toString();
    }
    brelam::kova::DoseCommentValues dose;
    brelam::kova::ParseDoseComment(&list, dose);
    brelam::kova::IsDoseInfoSeries(&list);
    return 0;
}
