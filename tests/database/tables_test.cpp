// Table classes without a server: the SELECT builder, the column dump, the patient name, DICOM in and out,
// and the XML columns.

#include <gtest/gtest.h>

#include <cstring>

#include "database/KovaDbTables.h"
#include "database/KovaDbVersion.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

using namespace brelam::kova;

namespace
{

// Runs the table classes with a null connection or no connection at all, so the tests compare what
// they build in memory: statement text, bound values, column contents and XML. A query object
// becomes a select through BuildSelect, which turns the columns that were set into conditions. A
// row object is filled from a DICOM element list by FromDicom or BuildImageXml, and ToDicom writes
// its columns back into such a list. The Images test also depends on the global g_bDbVer246, which
// it sets before constructing each query.
constexpr const char* PatientColumns =
    "select Patient_ID, Patient_id_dicom, PrefixName, FirstName, MiddleName, LastName, SuffixName, BirthDate, "
    "Gender from Patients";

// A column that was never set adds no condition, so the statement ends after the table name with
// no "where".
TEST(CKovaDbTableQueryBase, SelectWithoutConditionsListsEveryFetchedColumn)
{
    CKovaDbTableQuery_Patients patients(nullptr);
    EXPECT_EQ(patients.BuildSelect().text, PatientColumns);

    CKovaDbTableQuery_Kova version(nullptr);
    EXPECT_EQ(version.BuildSelect().text, "select dv from Kova");
}

// Values travel beside the statement as bound parameters, so a quote in a name cannot end a string
// literal in the SQL. Numbers are compared with "=", text with "like".
TEST(CKovaDbTableQueryBase, ConditionsAreBoundParametersNeverText)
{
    CKovaDbTableQuery_Patients patients(nullptr);
    patients.Patient_ID.setAsLong(7);
    patients.LastName.SetText("A'B");
    patients.FirstName.SetText(""); // empty text adds no condition
    patients.Gender.SetText("M");   // never a condition
    const auto select = patients.BuildSelect();
    // The C++ literal '\\' is one backslash in the SQL, which names it as the escape character for
    // the like pattern.
    EXPECT_EQ(select.text, std::string(PatientColumns) + " where Patient_ID = ? and LastName like ? ESCAPE '\\'");
    // The values must stand in the order of the question marks: 7 for Patient_ID, then A'B for
    // LastName. The size is asserted first because the next checks index into the vector.
    ASSERT_EQ(select.values.size(), 2u);
    EXPECT_EQ(select.values[0].DataType(), SA_dtLong);
    EXPECT_EQ(select.values[0].asLong(), 7);
    EXPECT_EQ(select.values[1].asString().str(), "A'B");
}

// A backslash goes before each percent sign, underscore, opening bracket and backslash; the
// closing bracket and the semicolon stay as they are.
TEST(CKovaDbTableQueryBase, LikePatternsMatchOnlyTheirOwnText)
{
    EXPECT_EQ(EscapeLikePattern("50%_off[1]\\x;"), "50\\%\\_off\\[1]\\\\x;");
    CKovaDbTableQuery_Patients patients(nullptr);
    // Unescaped, this one character would match any identifier. Bound as backslash and percent, it
    // matches a literal percent sign.
    patients.Patient_id_dicom.SetText("%");
    EXPECT_EQ(patients.BuildSelect().values.at(0).asString().str(), "\\%");
}

TEST(CKovaDbTableQueryBase, ImagesFormsAndTheScColumn)
{
    // The flag has to be set before the constructor runs, since the column list is compared right
    // after it: six columns without sc, seven with it.
    g_bDbVer246 = false;
    CKovaDbTableQuery_Images without(nullptr);
    EXPECT_EQ(without.columns.size(), 6u);
    g_bDbVer246 = true;
    CKovaDbTableQuery_Images with(nullptr);
    // Asserted, because columns[6] on the next line exists only when sc was added.
    ASSERT_EQ(with.columns.size(), 7u);
    EXPECT_EQ(with.columns[6]->name.str(), "sc");
    with.image_number.setAsLong(3); // excluded from WHERE
    with.image_uid.SetText("1.2");
    EXPECT_EQ(with.BuildSelect().text, "select image_id, series_id, image_uid, image_number, image_location, "
                                       "image_xml, sc from Images where image_uid like ? ESCAPE '\\'");
}

// The dump writes one "name : value" line per column. Text is quoted with inner quotes doubled, so
// it's becomes 'it''s', and an unset column leaves nothing after the colon.
TEST(CKovaDbTableBase, DumpAndNullMarks)
{
    CKovaDbTable_StudySR row;
    row.studysr_id.setAsLong(5);
    row.xml.SetText("it's");
    EXPECT_EQ(row.DumpColumns(), "studysr_id : 5\nstudy_id : \nimage_id : \nxml : 'it''s'\n");
    // Nulling sets a mark and keeps the stored text, so code that reads StoredText has to ask
    // isNull as well.
    row.NullAllColumns();
    EXPECT_TRUE(row.xml.isNull());
    EXPECT_EQ(row.xml.StoredText(), "it's"); // only the mark
}

// The parts of the DICOM name come as last^first^middle^prefix^suffix, while the full name is put
// together as prefix, first, middle, last, then a comma and the suffix.
TEST(CKovaDbTable_Patients, NameSplitAndFullName)
{
    struct Case
    {
        const char* name;
        const char* last;
        const char* first;
        const char* middle;
        const char* prefix;
        const char* suffix;
        const char* full;
    };
    // The second case shows that missing parts leave no stray spaces or comma in the full name;
    // the third shows that blanks around each part are trimmed.
    for (const Case& c : {Case{"Doe^John^Q^Dr^Jr", "Doe", "John", "Q", "Dr", "Jr", "Dr John Q Doe, Jr"},
                          Case{"Doe^John", "Doe", "John", "", "", "", "John Doe"},
                          Case{" Doe ^ John ", "Doe", "John", "", "", "", "John Doe"}})
    {
        DcElemList list;
        list.add(new DcElem(0x00100010, c.name));
        // The blanks are padding and must not reach the column, or a lookup by "123" would miss
        // the patient.
        list.add(new DcElem(0x00100020, " 123 "));
        list.add(new DcElem(0x00100030, "19700102"));
        list.add(new DcElem(0x00100040, "M"));
        CKovaDbTable_Patients patient;
        EXPECT_TRUE(patient.FromDicom(&list)) << c.name;
        EXPECT_EQ(patient.LastName.asString().str(), c.last);
        EXPECT_EQ(patient.FirstName.asString().str(), c.first);
        EXPECT_EQ(patient.MiddleName.asString().str(), c.middle);
        EXPECT_EQ(patient.PrefixName.asString().str(), c.prefix);
        EXPECT_EQ(patient.SuffixName.asString().str(), c.suffix);
        EXPECT_EQ(patient.GetFullName(), c.full);
        EXPECT_EQ(patient.Patient_id_dicom.asString().str(), "123");
        EXPECT_EQ(patient.BirthDate.asDateTime(), SADateTime(1970, 1, 2));
        EXPECT_EQ(patient.Gender.asString().str(), "M");
    }
}

// FromDicom returns false here but still fills what it finds, as Gender shows. A missing name
// leaves its columns null, while a missing identifier becomes empty text.
TEST(CKovaDbTable_Patients, MissingNameOrIdentifier)
{
    DcElemList list;
    list.add(new DcElem(0x00100040, "F"));
    CKovaDbTable_Patients patient;
    EXPECT_FALSE(patient.FromDicom(&list));
    EXPECT_TRUE(patient.LastName.isNull());
    EXPECT_TRUE(patient.SuffixName.isNull());
    EXPECT_FALSE(patient.Patient_id_dicom.isNull()); // empty text, so a select by example skips it
    EXPECT_EQ(patient.Patient_id_dicom.asString().str(), "");
    EXPECT_EQ(patient.Gender.asString().str(), "F");
}

TEST(CKovaDbTableBase, ToDicomWritesTaggedColumnsBack)
{
    CKovaDbTable_Study_Dicom study;
    study.study_uid.SetText("1.2.3");
    study.modality.SetText("CT");
    study.study_datetime.setAsDateTime(SADateTime(2024, 4, 16, 10, 20, 35));
    study.study_recvd_from.SetText("VANTOR"); // no tag: not written
    // With no list to write to, the call reports failure.
    EXPECT_FALSE(study.ToDicom(nullptr));

    DcElemList list;
    // An element already present is replaced, not added twice: MR becomes CT.
    list.add(new DcElem(0x00080060, "MR"));
    ASSERT_TRUE(study.ToDicom(&list));
    // The replaced modality plus the added study UID and study date make three. The time of day
    // gets no element of its own.
    EXPECT_EQ(list.count(), 3u);
    std::string text;
    EXPECT_EQ(list.getValue(DcTag(0x00080060), text, 0), DC_OK);
    EXPECT_EQ(text, "CT");
    EXPECT_EQ(list.getValue(DcTag(0x0020000D), text, 0), DC_OK);
    EXPECT_EQ(text, "1.2.3");
    EXPECT_EQ(list.getValue(DcTag(0x00080020), text, 0), DC_OK);
    EXPECT_EQ(text, "20240416");

    CKovaDbTable_Study_Dicom back;
    back.FromDicom(&list);
    EXPECT_EQ(back.modality.asString().str(), "CT");
    // Since just the date was written, 10:20:35 is lost on the way back and the value reads as
    // midnight.
    EXPECT_EQ(back.study_datetime.asDateTime(), SADateTime(2024, 4, 16));
}

// The database's texts are UTF-8; a data set gets them in its own character set, or none of them.
TEST(CKovaDbTableBase, ToDicomWritesInTheDataSetsCharacterSetOrNotAtAll)
{
    CKovaDbTable_Study_Dicom study;
    study.institution_name.SetText("Klinikum M\xC3\xBCnchen");
    study.study_description.SetText("\xD0\x9C\xD0\xA0\xD0\xA2"); // Cyrillic
    study.modality.SetText("MR");

    DcElemList cyrillic;
    cyrillic.add(new DcElem(0x00080005, "ISO_IR 144"));
    // One text that cannot be converted stops the whole write. The count stays 1, so even the
    // plain ASCII modality was not added.
    ASSERT_FALSE(study.ToDicom(&cyrillic)); // ISO_IR 144 holds no "ü"
    EXPECT_EQ(cyrillic.count(), 1u);

    study.institution_name.SetText("Klinikum");
    ASSERT_TRUE(study.ToDicom(&cyrillic));
    std::string raw;
    cyrillic.getValue(DcTag(0x00081030), raw, 0);
    // In ISO_IR 144 each of the three letters takes one byte, where UTF-8 took two.
    EXPECT_EQ(raw, "\xBC\xC0\xC2");
}

constexpr const char* XmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST(XmlColumns, StudyAndSeries)
{
    DcElemList list;
    list.add(new DcElem(0x001021B0, std::string(256, 'H'))); // LT longer than 255: empty attribute
    // The manufacturer is cut to 64 characters in the attribute, so 255 letters go in and 64 come
    // out.
    list.add(new DcElem(0x00080070, std::string(255, 'M')));
    list.add(new DcElem(0x00081010, "ST1"));
    list.add(new DcElem(0x00081090, "Model <X> & \"Y\""));
    list.add(new DcElem(0x00081060, "Reader^Rita"));
    list.add(new DcElem(0x00080090, "Referrer^Rob"));
    CKovaDbTable_Study_Dicom study;
    study.FromDicom(&list);
    const std::string xml = study.study_xml.asString().str();
    // rfind with position 0 looks at the start alone, so this tests that the text begins with the
    // declaration.
    EXPECT_EQ(xml.rfind(XmlDeclaration, 0), 0u) << xml;
    EXPECT_NE(xml.find("<study addpathist=\"\" manufacturer=\"" + std::string(64, 'M') +
                       "\" station=\"ST1\" operator=\"\" "
                       "manufacturermodel=\"Model &lt;X&gt; &amp; &quot;Y&quot;\"/>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(study.reading_physician.asString().str(), "Reader^Rita");
    EXPECT_EQ(study.referring_physician.asString().str(), "Referrer^Rob");

    CKovaDbTable_Series_Dicom series;
    series.FromDicom(&list);
    // The list holds no sequence name, and the attribute is written empty instead of being left
    // out.
    EXPECT_EQ(series.series_xml.asString().str(), std::string(XmlDeclaration) + "<series sequencename=\"\"/>\n");
}

TEST(XmlColumns, ImageAttributesAndDefaults)
{
    DcElemList list;
    list.add(new DcElem(0x00180050, "2.5"));
    // The first spacing value goes to psy and the second to psx. The 0.6 comes out as
    // 0.59999999999999998 because the double is printed with 17 significant digits.
    list.add(new DcElem(0x00280030, "0.5\\0.6"));
    // Of the three position values the XML keeps the first, so ipos is -100.
    list.add(new DcElem(0x00200032, "-100\\-120\\50"));
    list.add(new DcElem(0x00204000, "left & right"));
    list.add(new DcElem(0x00080018, "1.2.3.4"));
    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    // The class UID in the XML is taken from the meta information; the element list has none.
    std::strcpy(meta.sopClassUid, "1.2.840.10008.5.1.4.1.1.2");

    CKovaDbTable_Images_Dicom image;
    EXPECT_TRUE(image.BuildImageXml(&list, &meta));
    EXPECT_EQ(image.image_uid.asString().str(), "1.2.3.4");
    const std::string xml = image.image_xml.asString().str();
    EXPECT_NE(xml.find("<image frames=\"1\" classuid=\"1.2.840.10008.5.1.4.1.1.2\" cinerate=\"0\" echotime=\"0\" "
                       "repetitiontime=\"0\" slicethickness=\"2.5\" fuid=\"\" ipos=\"-100\" iorient=\"\" "
                       "intenttype=\"\" imagetype=\"\" comment=\"left &amp; right\" acquisitionnr=\"0\" rows=\"0\" "
                       "columns=\"0\" psy=\"0.5\" psx=\"0.59999999999999998\" ppos=\"\" vpos=\"\" laterality=\"\"/>"),
              std::string::npos)
        << xml;

    DcElemList bare;
    CKovaDbTable_Images_Dicom plain;
    // Without a pixel spacing element both spacings default to 1, unlike the other numbers, which
    // default to 0.
    plain.BuildImageXml(&bare, &meta);
    EXPECT_NE(plain.image_xml.asString().str().find("psy=\"1\" psx=\"1\""), std::string::npos);

    CKovaDbTable_Images other; // the plain form: the comment as a child element
    other.BuildImageXml(&list, &meta);
    EXPECT_NE(other.image_xml.asString().str().find("><comment>left &amp; right</comment></image>"), std::string::npos)
        << other.image_xml.asString().str();
    // Freed last, because each of the three BuildImageXml calls above is handed the same meta
    // information.
    dirFreeMetaInfo(&meta);
}

} // namespace
