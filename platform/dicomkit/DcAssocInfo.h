#pragma once
// Association information handed to edit scripts: calling and called AE titles when the object arrived over an
// association (flag set); importing from files leaves it empty.

struct DcAssocInfo
{
    int flag; // non-zero when the AE titles are set
    char callingAeTitle[17];
    char calledAeTitle[17];
};

void dirInitAssocInfo(DcAssocInfo* info);
