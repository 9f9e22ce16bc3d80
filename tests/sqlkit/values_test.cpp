// The kit's values, texts, dates and connection strings, without a server.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "platform/sqlkit/ConnectionString.h"
#include "platform/sqlkit/SqlKit.h"

namespace
{

TEST(SAValue, StartsNullWithItsTypeAndSettersClearNull)
{
    // A value made with a type starts as a typed null. Reading a null does not raise: it gives an
    // empty text or 0, so callers who must tell null from 0 have to ask isNull.
    SAValue value(SA_dtLong);
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(value.DataType(), SA_dtLong);
    EXPECT_EQ(value.asString().str(), "");
    EXPECT_EQ(value.asLong(), 0);

    value.setAsLong(-42);
    EXPECT_FALSE(value.isNull());
    EXPECT_EQ(value.asString().str(), "-42");

    value.setAsNull(); // only the mark: the stored value stays
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(value.asString().str(), "");
    value.setAsString("abc");
    value.setAsNull();
    // asString answers an empty text for a null, while StoredText looks past the mark and still
    // finds "abc".
    EXPECT_EQ(value.StoredText(), "abc");
}

TEST(SAValue, SettingAnotherTypeChangesTheType)
{
    SAValue value(SA_dtString);
    value.setAsLong(33337);
    EXPECT_EQ(value.DataType(), SA_dtLong);
    // The type follows the last setter, and the number is worked out when it is read: asLong skips
    // the blanks around the digits.
    value.setAsString(" 33337 ");
    EXPECT_EQ(value.DataType(), SA_dtString);
    EXPECT_EQ(value.asLong(), 33337);
}

TEST(SAValue, AssignmentCopiesTypeValueAndNullOnly)
{
    SAField field("Patient_ID", SA_dtLong);
    field.setAsLong(7);
    SAParam param("LastName", SA_ParamInput, SA_dtString);
    // A parameter takes over the field's type, value and null mark but keeps its own name, so a
    // fetched column can be assigned straight to a parameter with another name.
    param = field;
    EXPECT_EQ(param.DataType(), SA_dtLong);
    EXPECT_EQ(param.asLong(), 7);
    EXPECT_EQ(param.Name().str(), "LastName");

    SAValue null(SA_dtDateTime);
    param = null;
    EXPECT_TRUE(param.isNull());
    EXPECT_EQ(param.DataType(), SA_dtDateTime);
}

TEST(SAValue, ConversionsAndTheirFailures)
{
    struct Case
    {
        const char* text;
        bool isNumber;
        std::int32_t value;
    };
    // 2147483647 is the largest 32-bit number, and one more raises instead of wrapping round. The
    // whole text has to be a number, so "12a" and "1.5" raise as well. An empty text also raises,
    // although a null reads as 0.
    for (const Case& c :
         {Case{"12", true, 12}, Case{" -7 ", true, -7}, Case{"2147483647", true, 2147483647},
          Case{"2147483648", false, 0}, Case{"12a", false, 0}, Case{"", false, 0}, Case{"1.5", false, 0}})
    {
        SAValue value;
        value.setAsString(c.text);
        if (c.isNumber)
            EXPECT_EQ(value.asLong(), c.value) << c.text;
        else
            EXPECT_THROW(value.asLong(), SAException) << c.text;
    }

    SAValue real;
    real.setAsDouble(2.5);
    // A double loses its fraction, so 2.5 reads as 2, but 1e12 does not fit into 32 bits and
    // raises.
    EXPECT_EQ(real.asLong(), 2);
    EXPECT_EQ(real.asString().str(), "2.5");
    real.setAsDouble(1e12);
    EXPECT_THROW(real.asLong(), SAException);

    SAValue flag;
    flag.setAsBool(true);
    EXPECT_EQ(flag.asString().str(), "1");
    EXPECT_EQ(flag.asLong(), 1);
    flag.setAsString("0");
    EXPECT_FALSE(flag.asBool());
    flag.setAsString("maybe");
    EXPECT_THROW(flag.asBool(), SAException);
}

TEST(SAValue, DateTimesFromValuesAndTexts)
{
    SAValue value;
    value.setAsDateTime(SADateTime(2024, 4, 16, 10, 20, 35));
    EXPECT_EQ(value.asString().str(), "2024-04-16 10:20:35");
    EXPECT_THROW(value.asLong(), SAException);

    value.setAsString("2024-04-16 10:20:35.75");
    // The fraction is kept in nanoseconds, so .75 of a second becomes 750000000.
    EXPECT_EQ(value.asDateTime(), SADateTime(2024, 4, 16, 10, 20, 35, 750000000));
    value.setAsString("20240416");
    EXPECT_EQ(value.asDateTime(), SADateTime(2024, 4, 16));
    // A month of 13, a text that is no date, a time without seconds and a trailing letter are each
    // refused, so a text that is only partly a date is not taken for one.
    for (const char* bad : {"2024-13-01", "yesterday", "2024-04-16 10:20", "2024-04-16 10:20:35x"})
    {
        value.setAsString(bad);
        EXPECT_THROW(value.asDateTime(), SAException) << bad;
    }

    // struct tm counts years from 1900 and months from 0: 2024 becomes 124 and April becomes 3.
    // Converting back must undo both shifts.
    const struct tm fields = SADateTime(2024, 4, 16, 10, 20, 35);
    EXPECT_EQ(fields.tm_year, 124);
    EXPECT_EQ(fields.tm_mon, 3);
    EXPECT_EQ(SADateTime(fields), SADateTime(2024, 4, 16, 10, 20, 35));
}

TEST(SAString, EditsAndFormat)
{
    SAString text("O'Brien's");
    // Replace returns how many places it changed. The new text contains the searched quote itself,
    // so the search has to go on behind each replacement or it would not end.
    EXPECT_EQ(text.Replace("'", "''"), 2u);
    EXPECT_EQ(text.str(), "O''Brien''s");
    text.Insert(0, "'");
    // A position past the end, such as 1000 here, appends the text instead of failing.
    text.Insert(1000, "'");
    EXPECT_EQ(text.str(), "'O''Brien''s'");

    SAString padded("  a b \t\n");
    padded.TrimLeft();
    EXPECT_EQ(padded.str(), "a b \t\n");
    padded.TrimRight();
    EXPECT_EQ(padded.str(), "a b");
    SAString commas("a,b,,");
    // Given a character, TrimRight removes just that one from the end; the comma between a and b
    // stays.
    EXPECT_EQ(commas.TrimRight(',').str(), "a,b");

    SAString formatted;
    formatted.Format("%s-%05d", "x", 42);
    EXPECT_EQ(formatted.str(), "x-00042");
    EXPECT_EQ(formatted.GetLength(), 7u);
    EXPECT_TRUE(SAString("Patient_ID").EqualsNoCase("patient_id"));
    EXPECT_FALSE(SAString("Patient_ID").EqualsNoCase("patient_i"));
}

TEST(ConnectionString, EveryValueIsQuotedSoNoneAddsAnAttribute)
{
    OdbcConnectSettings settings;
    // A "}" inside a braced value is doubled, so "pa;ss}word" is written as {pa;ss}}word} and its
    // ";" does not end the attribute. Values without special characters stay bare.
    EXPECT_EQ(BuildConnectionString(settings, "db01@archive", "vantor", "pa;ss}word"),
              "Driver=FreeTDS;Server=db01;Database=archive;UID=vantor;PWD={pa;ss}}word};");

    settings.driver = "PostgreSQL Unicode";
    settings.port = "5432";
    settings.encryption = "require";
    settings.driverOptions = "BoolsAsChar=0; TDS_Version = 7.4 ;";
    // The port after the comma, 1444, wins over the 5432 in the settings. The driver options are
    // split at ";", stripped of blanks and put at the end.
    EXPECT_EQ(BuildConnectionString(settings, "host\\inst,1444@db;x=1", "u};PWD=x", "p"),
              "Driver={PostgreSQL Unicode};Server=host\\inst;Port=1444;Database={db;x=1};UID={u}};PWD=x};PWD={p};"
              "Encryption=require;BoolsAsChar=0;TDS_Version=7.4;");

    // A text without "@" is all server, and no Database attribute is written. The password is
    // written even when empty, as {}.
    EXPECT_EQ(BuildConnectionString(OdbcConnectSettings(), "justserver", "u", ""),
              "Driver=FreeTDS;Server=justserver;UID=u;PWD={};");
}

// The connection string as ODBC reads it: attribute=value pairs split at ";", a value that starts with "{"
// runs to the "}" that is not doubled.
std::vector<std::pair<std::string, std::string>> ParseConnectionString(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> attributes;
    std::size_t at = 0;
    while (at < text.size())
    {
        const std::size_t equals = text.find('=', at);
        // A rest without "=" is not an attribute, so reading ends there and what was found so far
        // is returned.
        if (equals == std::string::npos)
            break;
        std::string name = text.substr(at, equals - at), value;
        at = equals + 1;
        if (at < text.size() && text[at] == '{')
        {
            for (++at; at < text.size(); ++at)
            {
                // For {u}};PWD=x} the doubled brace adds one "}" to the value, and both increments
                // together step over the pair. The single "}" at the end stops the loop, leaving
                // "u};PWD=x" as one value.
                if (text[at] == '}' && at + 1 < text.size() && text[at + 1] == '}')
                    value += text[at++];
                else if (text[at] == '}')
                    break;
                else
                    value += text[at];
            }
            ++at; // the closing brace
        }
        else
        {
            // The last attribute may have no ";" behind it. find then returns npos, which min
            // turns into the end of the text.
            const std::size_t end = std::min(text.find(';', at), text.size());
            value = text.substr(at, end - at);
            at = end;
        }
        if (at < text.size() && text[at] == ';')
            ++at;
        attributes.emplace_back(name, value);
    }
    return attributes;
}

TEST(ConnectionString, AnyLoginTextStaysOneAttribute)
{
    // The fixed seed makes each run draw the same texts, so a failing round can be repeated.
    std::mt19937 random(20240416);
    const std::string alphabet = "ab;={}} @,\\'\" x";
    // Draws 0 to 11 characters, many of them special in a connection string, so empty texts turn
    // up as well.
    auto text = [&]
    {
        std::string out;
        for (int n = random() % 12; n > 0; --n)
            out += alphabet[random() % alphabet.size()];
        return out;
    };
    for (int round = 0; round < 2000; ++round)
    {
        const std::string server = text(), database = text(), user = text(), password = text();
        const std::string databaseText = server + "@" + database;
        // An "@" or "," in the server part would be read as the start of the database or the port,
        // and the expected list below would not hold. An "@" in the database is kept, since the
        // text is split at the first one.
        if (server.find('@') != std::string::npos || server.find(',') != std::string::npos)
            continue;
        const auto attributes =
            ParseConnectionString(BuildConnectionString(OdbcConnectSettings(), databaseText, user, password));
        std::vector<std::pair<std::string, std::string>> expected = {{"Driver", "FreeTDS"}, {"Server", server}};
        if (!database.empty())
            expected.emplace_back("Database", database);
        expected.emplace_back("UID", user);
        expected.emplace_back("PWD", password);
        // The lists are compared as a whole and in order, so an extra attribute, a missing one or
        // a changed value fails the round.
        ASSERT_EQ(attributes, expected) << "user [" << user << "] database [" << databaseText << "]";
    }
}

TEST(ConnectionString, DriverOptionsCannotReplaceTheLogin)
{
    OdbcConnectSettings settings;
    // Login attributes are refused in upper or lower case. "Bad;Name=1" falls apart at the ";" and
    // leaves "Bad" without an "=", and a brace in an attribute name is refused too.
    for (const char* options : {"PWD=x", "uid=y", "Server=evil", "DSN=other", "NoEquals", "Bad;Name=1", "a{b=1"})
    {
        settings.driverOptions = options;
        EXPECT_THROW(BuildConnectionString(settings, "s@d", "u", "p"), SAException) << options;
    }
}

TEST(SACommand, TextKindAndParametersWithoutAServer)
{
    SACommand command;
    // The kind is worked out from the text: a single name is a procedure, a text with several
    // words is a statement.
    command.setCommandText("insert_patient");
    EXPECT_EQ(command.CommandType(), SA_CmdStoredProc);
    command.setCommandText("select 1 from Kova");
    EXPECT_EQ(command.CommandType(), SA_CmdSQLStmt);
    // Asking for number 2 also creates number 1, which stays null until it is set. Names work
    // differently: with no parameter called "x" to find, the lookup below raises.
    command.Param(2).setAsLong(5);
    EXPECT_EQ(command.ParamCount(), 2);
    EXPECT_TRUE(command.Param(1).isNull());
    EXPECT_THROW(command.Param("x"), SAException);
    EXPECT_THROW(command.Execute(), SAException); // no connection
    EXPECT_FALSE(command.FetchNext());

    SAConnection connection; // never connected
    EXPECT_FALSE(connection.isConnected());
    EXPECT_THROW(connection.Commit(), SAException);
    EXPECT_NO_THROW(connection.Disconnect());
    // Having a connection object is not enough for Execute; it must also be connected. Disconnect,
    // by contrast, accepts a connection that was not opened.
    command.setConnection(&connection);
    EXPECT_THROW(command.Execute(), SAException);
}

} // namespace
