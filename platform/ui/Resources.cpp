/*
 * Keeps dialog templates, strings and icons in three maps keyed by resource id, behind one mutex.
 * Registering stores a copy and replaces an earlier entry with the same id; looking up hands a
 * copy back, so callers hold no reference into the tables and any thread may register or look up
 * at any time.
 */
#include "platform/ui/Resources.h"

#include <map>
#include <mutex>

namespace platform::ui
{
namespace
{

struct ResourceTables
{
    std::mutex mutex;
    std::map<UINT, DialogTemplate> dialogs;
    std::map<UINT, std::string> strings;
    std::map<UINT, std::vector<std::string>> icons;
};

// A local static, constructed on first use, so registrations made by static initialisers of other
// source files find the tables ready.
ResourceTables& Tables()
{
    static ResourceTables tables;
    return tables;
}

} // namespace

// The switch has no default label, so a compiler that checks enum switches can point out a kind
// added without a name. The "?" is reached only by a value outside the listed kinds.
const char* ControlKindName(ControlKind kind)
{
    switch (kind)
    {
    case ControlKind::Dialog:
        return "dialog";
    case ControlKind::PushButton:
        return "button";
    case ControlKind::CheckBox:
        return "check box";
    case ControlKind::RadioButton:
        return "radio button";
    case ControlKind::GroupBox:
        return "group box";
    case ControlKind::Edit:
        return "edit";
    case ControlKind::Static:
        return "static";
    case ControlKind::ListBox:
        return "list box";
    case ControlKind::ComboBox:
        return "combo box";
    case ControlKind::Progress:
        return "progress bar";
    case ControlKind::Tree:
        return "tree";
    case ControlKind::ListView:
        return "list view";
    }
    return "?";
}

// The key is the template's own resourceId, so templates that leave it at 0 replace each other.
void RegisterDialogTemplate(const DialogTemplate& dialog)
{
    auto& tables = Tables();
    std::lock_guard<std::mutex> lock(tables.mutex);
    tables.dialogs[dialog.resourceId] = dialog;
}

// One entry of a table, copied out under the lock; nothing when the id has none.
template <class Entry> std::optional<Entry> FindEntry(std::map<UINT, Entry> ResourceTables::*table, UINT id)
{
    auto& tables = Tables();
    std::lock_guard<std::mutex> lock(tables.mutex);
    // The member pointer picks the map, which lets one function serve tables with different entry
    // types.
    const auto& entries = tables.*table;
    auto found = entries.find(id);
    if (found == entries.end())
        return std::nullopt;
    return found->second;
}

std::optional<DialogTemplate> FindDialogTemplate(UINT resourceId)
{
    return FindEntry(&ResourceTables::dialogs, resourceId);
}

void RegisterIcon(UINT id, const std::vector<std::string>& xpm)
{
    auto& tables = Tables();
    std::lock_guard<std::mutex> lock(tables.mutex);
    tables.icons[id] = xpm;
}

std::optional<std::vector<std::string>> FindIcon(UINT id)
{
    return FindEntry(&ResourceTables::icons, id);
}

void RegisterString(UINT id, const std::string& text)
{
    auto& tables = Tables();
    std::lock_guard<std::mutex> lock(tables.mutex);
    tables.strings[id] = text;
}

// The return value tells a missing id from a string registered as empty.
bool LoadResourceString(UINT id, std::string& text)
{
    auto& tables = Tables();
    std::lock_guard<std::mutex> lock(tables.mutex);
    auto found = tables.strings.find(id);
    if (found == tables.strings.end())
        return false;
    text = found->second;
    return true;
}

} // namespace platform::ui
