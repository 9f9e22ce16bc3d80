#pragma once
// Vantor's settings file, <root>/cfg/KovaConfiguration.xml, read into an XML tree. The program never writes it.
//
//   <kovaconfiguration>
//     <database location="server@database" user="kova" password="..."/>
//     <cachefolder path="/var/cache/vantor"/>
//   </kovaconfiguration>
//
//   CKovaCFG cfg;
//   if (cfg.Load("Vantor"))
//       connection.Open(cfg.GetDatabaseLocation(""), cfg.GetDatabaseUser(""), cfg.GetDatabasePassword(""));
//
// The password stands in the file in clear text because sites rely on that; it is never logged or shown, and
// Load warns (without the value) when the file is readable by group or others.

#include <string>

#include "common/XmlTree.h"

namespace brelam::kova
{

class CKovaCFG : public xmlcc::XMLTree
{
public:
    CKovaCFG() = default;
    virtual ~CKovaCFG() = default;

    // Reads GetConfigFilePath's file; false when it cannot be read or is not well-formed (nothing logged).
    // Without a cache folder entry, the in-memory one becomes <cache folder>/<programName>.
    bool Load(const std::string& programName);

    // The attributes of the root's first "database" child; the default when the root, the element or the
    // attribute is missing (a present but empty attribute gives the empty text). They create nothing.
    std::string GetDatabaseLocation(const std::string& defaultValue) const;
    std::string GetDatabaseUser(const std::string& defaultValue) const;
    std::string GetDatabasePassword(const std::string& defaultValue) const;

    // Get-or-set of "cachefolder"/"path": an empty text reads it (creating an empty entry in memory when it is
    // missing), any other text sets it. Returns the resulting value.
    std::string CacheFolder(const std::string& path);

    // Makes a new root "kovaconfiguration"; for a tree without a root.
    void InitConfig();

private:
    std::string DatabaseAttribute(const char* name, const std::string& defaultValue) const;
};

} // namespace brelam::kova
