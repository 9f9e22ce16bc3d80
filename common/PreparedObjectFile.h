#pragma once
// The prepared object (data set and meta information as the run left them) written as a Part 10 file of its own,
// for a route that hands over a file rather than bytes. The file is created under a name no other process holds,
// readable by the process's user only, and removed when the object goes.
//
//   const PreparedObjectFile file(workingFolder, &list, &meta);  // throws kovaexception_t when it cannot be written
//   Send(file.Path());

#include <string>

#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

class PreparedObjectFile
{
public:
    // The folder is created when missing (for its user only).
    PreparedObjectFile(const std::string& folder, DcElemList* list, DcDirMetaInfo* meta);
    ~PreparedObjectFile();
    PreparedObjectFile(const PreparedObjectFile&) = delete;
    PreparedObjectFile& operator=(const PreparedObjectFile&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace brelam::kova
