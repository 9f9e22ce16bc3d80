#pragma once
// The ODBC connection string for a database text "server@database", a login and the site's driver settings.
// The password, and every value holding anything but letters, digits and . _ - : / \, goes in braces with "}"
// doubled, so no value (a password holding ";" or "}") can end its attribute early or add another. Plain values
// go bare because psqlODBC reads braces literally everywhere but in the password. The result holds the
// password: never log it.
//
//   OdbcConnectSettings settings;                  // driver FreeTDS, its default port
//   BuildConnectionString(settings, "db01,1433@archive", "vantor", "pa;ss")
//     -> Driver=FreeTDS;Server=db01;Port=1433;Database=archive;UID=vantor;PWD={pa;ss};

#include <string>

struct OdbcConnectSettings
{
    std::string driver = "FreeTDS"; // a driver name of odbcinst.ini, or a driver library path
    std::string port;               // empty: the driver's default
    std::string encryption;         // FreeTDS "Encryption" (off, request, require); empty: not sent
    std::string driverOptions;      // more attributes, "Name=value;Name=value" (values are quoted again)
};

// The settings from the environment: VANTOR_ODBC_DRIVER, VANTOR_ODBC_PORT, VANTOR_ODBC_ENCRYPTION,
// VANTOR_ODBC_OPTIONS; unset ones keep the defaults above.
OdbcConnectSettings ConnectSettingsFromEnvironment();

// "{" + value with every "}" doubled + "}".
std::string QuoteConnectionValue(const std::string& value);

// Raises SAException when driverOptions holds an attribute name that is not a plain word, or one that the
// login or the database text sets (Driver, Server, Port, Database, UID, PWD, DSN, FileDSN, SaveFile).
std::string BuildConnectionString(const OdbcConnectSettings& settings, const std::string& database,
                                  const std::string& user, const std::string& password);
