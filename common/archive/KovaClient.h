#pragma once
// The database route of the importer: one prepared object registered patient, study, series and image in the
// archive database, then handed to the image server at the address the image insert returned.
//
//   StoreImageOptions options;             // from the dialog
//   if (!StoreImage(connection, list, meta, config, config.my_ae_title, options)) ... // the object failed
//
// The same in steps, for a run that delivers several objects at once:
//
//   ImageRegistration registration(connection, list, meta, config, config.my_ae_title, options);
//   if (registration.Begin())                       // the run's thread, in the run's order
//       registration.Complete(otherConnection);     // any one thread, on a connection of its own
//   bool delivered = registration.End();            // the run's thread again

#include <memory>
#include <string>

#include "common/archive/StoreImageOptions.h"
#include "database/DicomConfig.h"

class DcElemList;
struct DcDirMetaInfo;

namespace brelam::kova
{

class CKovaDbConnection;
class RegistrationSteps;

// True when the object was delivered, skipped as already registered (overwrite off) or as a migration object,
// or written to the dberror folder while options.errorCopyIsFailure is off. Runs on the import thread only.
bool StoreImage(CKovaDbConnection* connection, DcElemList* list, DcDirMetaInfo* meta, const DicomConfig& config,
                const std::string& aeTitle, StoreImageOptions& options);

// Why the database route refuses the object before it writes any row, in words for the site, or empty: the
// archive database needs the Study, Series and SOP Instance UIDs of every object, and the image server names an
// object by its Patient ID and those three (databaseOnly: the object goes to the database alone).
std::string RegistrationRefusal(DcElemList& list, bool databaseOnly);

// StoreImage in three steps. Begin resolves the patient, study and series on the run's connection (committed as
// they come; a new study is inserted once however many objects of it are on their way) and is false when the
// object needs no more (End gives its result). Complete registers the image row and what hangs on it, hands the
// object to the image server and commits or undoes, all on the connection it is given; another object of the
// same SOP Instance UID must not be completed at the same time. End, on the run's thread, gives the result.
// The list and meta must live until End; the options are the object's own (no previous patient carried on).
class ImageRegistration
{
public:
    ImageRegistration(CKovaDbConnection* connection, DcElemList* list, DcDirMetaInfo* meta, const DicomConfig& config,
                      const std::string& aeTitle, const StoreImageOptions& options);
    ~ImageRegistration();
    ImageRegistration(const ImageRegistration&) = delete;
    ImageRegistration& operator=(const ImageRegistration&) = delete;

    bool Begin();
    void Complete(CKovaDbConnection* imageConnection);
    bool End();
    // As the object holds it once Begin has read it.
    const std::string& SopInstanceUid() const;

private:
    std::unique_ptr<RegistrationSteps> m_steps;
};

} // namespace brelam::kova
