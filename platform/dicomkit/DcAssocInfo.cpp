/*
 * Zeroes an association record, leaving its flag unset and both titles empty; null is ignored.
 */
#include "platform/dicomkit/DcAssocInfo.h"

#include <cstring>

void dirInitAssocInfo(DcAssocInfo* info)
{
    if (info)
        std::memset(info, 0, sizeof *info);
}
