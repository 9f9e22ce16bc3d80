/*
 * Adds the private and additional data elements, SOP classes and transfer syntax this program uses
 * to the toolkit's process-wide dictionary, and passes the toolkit's messages to the program's
 * log. Registration walks constant tables for the elements, then keeps the numbers the dictionary
 * gives two SOP classes in atomics that other code can read. It has to run before an element with
 * one of these tags is built from text, because NewTextElement takes the VR from the dictionary.
 * Message routing is a separate call that does not depend on registration.
 */
#include "common/DicomDictionary.h"

#include "common/KovaLog.h"
#include "platform/dicomkit/DcDict.h"
#include "platform/dicomkit/DcMessage.h"

namespace brelam::kova
{

// Holds kNoSopClass until RegisterDicomDictionary stores the number. The dictionary hands the
// number out at run time, so it cannot serve as a case label.
std::atomic<int> MigrationSopClass{kNoSopClass};
// Stored separately after MigrationSopClass, so another thread can briefly see the first set and
// this one not.
std::atomic<int> Migration2SopClass{kNoSopClass};

namespace
{

// One dictionary entry as DcDict's add takes it.
struct TagRow
{
    // Group in the high 16 bits, element in the low: 0x0040050A is (0040,050A). Where a keyword
    // has xx, the tag carries FF, as 0x0249FF11 does for T_0249_xx11.
    DcTag tag;
    // Also decides how EncodeText writes a value: a CS row takes ASCII alone, while an LO row is
    // written in the data set's character set.
    int vr;
    int vm; // 0: any number (1-n)
    const char* keyword;
};

// Rows 1-51, added before the migration SOP classes.
const TagRow kFirstRows[] = {
    {0x00081111, DC_VR_SQ, 1, "T_0008_1111_referencedStudyComponentSequence"},
    {0x0040050A, DC_VR_LO, 1, "T_0040_050a_specimenAccessionNumber"},
    {0x00400551, DC_VR_LO, 1, "T_0040_0551_specimenId"},
    {0x0040059A, DC_VR_SQ, 1, "T_0040_059a_specimenTypeCodeSeq"},
    {0x00400270, DC_VR_SQ, 1, "T_0040_0270_scheduledStepAttributesSequence"},
    {0x00402016, DC_VR_LO, 1, "T_0040_2016_placerOrderNumber"},
    {0x00402017, DC_VR_LO, 1, "T_0040_2017_fillerOrderNumber"},
    {0x00408302, DC_VR_DS, 1, "T_0040_8302_entranceDoseInmGy"},
    {0x0040DB06, DC_VR_DT, 1, "T_0040_db06_templateVer"},
    {0x0040DB07, DC_VR_DT, 1, "T_0040_db07_templateLocalVer"},
    {0x0249FF11, DC_VR_DA, 1, "T_0249_xx11_planCreationDate"},
    {0x0249FF13, DC_VR_TM, 1, "T_0249_xx13_planCreationTime"},
    {0x04B31015, DC_VR_DS, 0, "T_04b3_1015_processedWindowCenter"},
    {0x04B31016, DC_VR_DS, 0, "T_04b3_1016_processedWindowWidth"},
    {0x62700001, DC_VR_UL, 1, "T_6270_0001_keyImage"},
    {0x62700002, DC_VR_DS, 2, "T_6270_0002_imageCenter"},
    {0x62700003, DC_VR_DS, 4, "T_6270_0003_displayRect"},
    {0x62700004, DC_VR_DS, 4, "T_6270_0004_effectiveRotation"},
    {0x62700005, DC_VR_UL, 1, "T_6270_0005_effectiveImageWidth"},
    {0x62700006, DC_VR_UL, 1, "T_6270_0006_effectiveImageHeight"},
    {0x62700007, DC_VR_DS, 4, "T_6270_0007_deviceRect"},
    {0x62700008, DC_VR_US, 1, "T_6270_0008_invertImageContrast"},
    {0x62700009, DC_VR_SQ, 1, "T_6270_0009_zarnAnnotationSequence"},
    {0x6270000A, DC_VR_UI, 1, "T_6270_000A_zarnAnnotationInstanceUid"},
    {0x6270000B, DC_VR_SL, 1, "T_6270_000B_zarnAnnotationId"},
    {0x6270000C, DC_VR_UT, 1, "T_6270_000C_zarnAnnotationData"},
    {0x62700010, DC_VR_CS, 1, "T_6270_0010_MarellonVesselName"},
    {0x62700011, DC_VR_CS, 1, "T_6270_0011_MarellonVoyageNumber"},
    {0x62700012, DC_VR_CS, 1, "T_6270_0012_MarellonCabinNumber"},
    {0x62700013, DC_VR_CS, 1, "T_6270_0013_MarellonCrewId"},
    {0x62700014, DC_VR_CS, 1, "T_6270_0014_MarellonCrewRank"},
    {0x62700015, DC_VR_CS, 1, "T_6270_0015_MarellonCrewAgency"},
    {0x62700016, DC_VR_CS, 1, "T_6270_0016_MarellonCrewHireCountry"},
    {0x62700017, DC_VR_CS, 1, "T_6270_0017_MarellonNationality"},
    {0x62700018, DC_VR_CS, 1, "T_6270_0018_MarellonPatientType"},
    {0x0040DB0B, DC_VR_CS, 1, "T_0040_db0b_templateExtFlag"},
    {0x0040DB0C, DC_VR_UI, 1, "T_0040_db0c_templateExtOrganizationUid"},
    {0x0040DB0D, DC_VR_UI, 1, "T_0040_db0d_templateExtCreatorUid"},
    {0x00080201, DC_VR_SH, 1, "T_0008_0201_timezoneOffsetUTC"},
    {0x01000424, DC_VR_LT, 1, "T_0100_0424_sopAuthorizationCmnt"},
    {0x01000426, DC_VR_LO, 1, "T_0100_0426_authorizationEquipmentCertificationNumber"},
    {0x211100FF, DC_VR_LO, 1, "T_2111_00xx_kovaPrivateGroup"},
    {0x2111FF10, DC_VR_UT, 1, "T_2111_xx10_kovaAnnotation"},
    {0x2111FF20, DC_VR_CS, 1, "T_2111_xx20_kovaFlip"},
    {0x2111FF21, DC_VR_US, 1, "T_2111_xx21_kovaRotation"},
    {0x2111FF22, DC_VR_FL, 2, "T_2111_xx22_kovaCalibration"},
    {0x2111FF2F, DC_VR_CS, 1, "T_2111_xx2f_kovaPresentationApplied"},
    {0x2111FF30, DC_VR_LO, 1, "T_2111_xx30_kovaReportReference"},
    {0x2111F200, DC_VR_AE, 1, "T_2111_x200_senderAeTitle"},
    {0x2111F300, DC_VR_AE, 1, "T_2111_x300_receiverAeTitle"},
    {0x00287FE0, DC_VR_UT, 1, "T_0028_7FE0_pixelDataProviderURL"},
};

// Rows 52-54, added between the migration SOP classes and the vendor UIDs.
const TagRow kExposureRows[] = {
    {0x00181411, DC_VR_DS, 1, "T_0018_1411_exposureIndex"},
    {0x00181412, DC_VR_DS, 1, "T_0018_1412_targetExposureIndex"},
    {0x00181413, DC_VR_DS, 1, "T_0018_1413_deviationIndex"},
};

// Taking the array by reference deduces N, so a table can grow without a count to update.
template <std::size_t N> void addRows(const TagRow (&rows)[N])
{
    for (const TagRow& row : rows)
        DcDict::global().add(row.tag, row.vr, row.vm, row.keyword); // a refused row is skipped
}

void storeNumber(std::atomic<int>& target, const char* uid, const char* description)
{
    // Gives the store below a defined value even if add leaves number untouched.
    DICT_UID number = UID_UNKNOWN;
    const int result = DcDict::global().add(uid, description, &number, DC_UID_SOP_CLASS);
    // A UID already in the dictionary counts as success, so registering again does not skip the
    // store. After any other result the target keeps its earlier value.
    if (result == DC_OK || result == DC_ERR_DICT_PRESENT)
        target.store(number);
}

void logKitMessage(int level, const char* source, const char* text)
{
    // Level 1 and below is an error, 2 a warning, 3 and above information. A null source prints as
    // nothing, but text is passed on unchecked.
    const char* prefix = level <= 1 ? "ERROR: " : level == 2 ? "WARNING: " : "INFO: ";
    LogMessage("%s%s%s", prefix, source ? source : "", text);
}

} // namespace

void RegisterDicomDictionary()
{
    addRows(kFirstRows);
    storeNumber(MigrationSopClass, "1.2.826.0.1.3680043.2.93.1.0.1", "Archive Migration SOP");
    storeNumber(Migration2SopClass, "1.2.826.0.1.3680043.2.93.1.0.2", "Archive Migration 2 SOP");
    addRows(kExposureRows);
    // The null pointer means no number is asked for: nothing here keeps one for these two UIDs,
    // and their results are ignored.
    DcDict::global().add("1.2.392.200036.9125.1.1.2", "Fuji Private Image Storage", nullptr, DC_UID_SOP_CLASS);
    DcDict::global().add("1.2.840.113845.1.2.1", "Fuji Private TS", nullptr, DC_UID_TRANSFER_SYNTAX);
}

// Affects only messages the toolkit issues after this call, so call it before
// RegisterDicomDictionary to log any that registration causes.
void RouteDicomKitMessagesToLog()
{
    dcSetMessageFunction(logKitMessage);
}

} // namespace brelam::kova
