/*
 * Reads a DICOMDIR and links its directory records into a tree of parent, first-child and
 * next-sibling pointers. The constructor finds and reads the file, then buildTree makes one record
 * per sequence item and joins them by file offset, or in file order when the root offset matches
 * no record. m_records owns the records, while their items belong to m_list, so pointers handed
 * out are valid only as long as the DcDirDicomDir object. getFilePath works later and separately,
 * looking on disk for the names a record stores.
 */
#include "platform/dicomkit/DcDirDicomDir.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/stat.h>

#include "platform/dicomkit/DcFile.h"

namespace
{

const char* const kKnownTypes[] = {"PATIENT",
                                   "STUDY",
                                   "SERIES",
                                   "IMAGE",
                                   "RT DOSE",
                                   "RT STRUCTURE SET",
                                   "RT PLAN",
                                   "RT TREAT RECORD",
                                   "PRESENTATION",
                                   "WAVEFORM",
                                   "SR DOCUMENT",
                                   "KEY OBJECT DOC",
                                   "SPECTROSCOPY",
                                   "RAW DATA",
                                   "REGISTRATION",
                                   "FIDUCIAL",
                                   "HANGING PROTOCOL",
                                   "ENCAP DOC",
                                   "HL7 STRUC DOC",
                                   "VALUE MAP",
                                   "STEREOMETRIC",
                                   "PALETTE",
                                   "IMPLANT",
                                   "IMPLANT ASSY",
                                   "IMPLANT GROUP",
                                   "PLAN",
                                   "MEASUREMENT",
                                   "SURFACE",
                                   "SURFACE SCAN",
                                   "TRACT",
                                   "ASSESSMENT",
                                   "RADIOTHERAPY",
                                   "ANNOTATION",
                                   "PRIVATE",
                                   "TOPIC",
                                   "VISIT",
                                   "RESULTS",
                                   "INTERPRETATION",
                                   "STUDY COMPONENT",
                                   "STORED PRINT",
                                   "OVERLAY",
                                   "MODALITY LUT",
                                   "VOI LUT",
                                   "CURVE",
                                   "MRDR",
                                   "INVENTORY"};

std::string upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && upper(a) == upper(b);
}

// The entry of folder named name, matched exactly or else without regard to case; empty when there is none.
std::string findEntry(const std::string& folder, const std::string& name)
{
    struct stat st;
    const std::string exact = folder + "/" + name;
    // The exact name wins, so the folder is scanned only when stat fails; of several names
    // differing only in case, the scan takes whichever readdir gives first.
    if (::stat(exact.c_str(), &st) == 0)
        return exact;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::string();
    std::string found;
    while (dirent* entry = ::readdir(dir))
    {
        if (sameIgnoringCase(entry->d_name, name))
        {
            found = folder + "/" + entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// A component has to be one plain name: ".." would climb out of the root, a slash would add a
// level, and a NUL would cut the path short once it is passed on as a C string.
bool safeComponent(const std::string& part)
{
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
           part.find('\0') == std::string::npos;
}

// Depth used only by the file-order fallback; the type must already be in upper case. Any type
// other than the three named gives 3, PRIVATE and UNKNOWN included.
int levelOf(const std::string& type)
{
    if (type == "PATIENT")
        return 0;
    if (type == "STUDY")
        return 1;
    if (type == "SERIES")
        return 2;
    return 3;
}

} // namespace

int DcDirRecord::getValue(DcTag tag, char* buf, std::size_t size, int index) const
{
    if (buf && size)
        buf[0] = '\0';
    if (!m_item)
        return DC_ERR_ABSENT;
    return m_item->getValue(tag, buf, size, index);
}

DcDirDicomDir::DcDirDicomDir(const char* folder) : m_root(folder ? folder : "")
{
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
    const std::string path = findEntry(m_root.empty() ? "." : m_root, "DICOMDIR");
    if (path.empty())
        return;
    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    const int result = dirReadFile(path.c_str(), &meta, &m_list);
    dirFreeMetaInfo(&meta);
    // A failed read is given up only when the record sequence is missing too; with the sequence
    // there, the tree is built from what was read and m_result keeps the error.
    if (!dcDecodedWell(result) && m_list.getElem(0x00041220) == nullptr)
    {
        m_result = result;
        return;
    }
    DcElemSq* records = nullptr;
    if (m_list.getSeq(0x00041220, &records) != DC_OK)
    {
        m_result = DC_ERR_NO_DICOMDIR;
        return;
    }
    m_result = dcDecodedWell(result) ? DC_OK : result;
    buildTree();
}

DcDirDicomDir::~DcDirDicomDir() = default;

void DcDirDicomDir::buildTree()
{
    // The result is not checked here, because the constructor calls this only after getSeq has
    // succeeded on the same tag.
    DcElemSq* records = nullptr;
    m_list.getSeq(0x00041220, &records);
    std::map<std::uint64_t, DcDirRecord*> byOffset;
    for (std::size_t i = 0; i < records->getItemCount(); ++i)
    {
        auto record = std::make_unique<DcDirRecord>();
        record->m_item = records->getItem(i);
        std::string type;
        record->m_item->getValue(0x00041430, type, 0);
        type = upper(type);
        const bool known = std::find(std::begin(kKnownTypes), std::end(kKnownTypes), type) != std::end(kKnownTypes);
        record->m_type = known ? type : "UNKNOWN";
        if (DcElem* fileId = record->m_item->getElem(0x00041500))
        {
            std::string part;
            for (int v = 0; v < fileId->getValueCount(); ++v)
            {
                if (fileId->getValue(part, v) == DC_OK)
                    record->m_fileId.push_back(part);
            }
        }
        byOffset[record->m_item->getFileOffset()] = record.get();
        m_records.push_back(std::move(record));
    }
    // Returns before the root offset is examined, so a directory without records is not reported
    // as damaged.
    if (m_records.empty())
        return;

    // Links by the records' offsets; each record is linked once, so damaged offsets cannot make a cycle.
    std::set<DcDirRecord*> linked;
    auto recordAt = [&](DcElemList* item, DcTag tag) -> DcDirRecord*
    {
        std::uint32_t offset = 0;
        if (item->getValue(tag, offset, 0) != DC_OK || offset == 0)
            return nullptr;
        auto found = byOffset.find(offset);
        if (found == byOffset.end())
        {
            noteDamage("a record links to offset " + std::to_string(offset) + ", where no record starts");
            return nullptr;
        }
        // The lambda only tests the set; its caller must insert the record at once, or the next
        // lookup could link it a second time.
        if (linked.count(found->second))
        {
            noteDamage("records linked in a loop at offset " + std::to_string(offset));
            return nullptr;
        }
        return found->second;
    };
    std::uint32_t firstOffset = 0;
    m_list.getValue(0x00041200, firstOffset, 0);
    auto first = byOffset.find(firstOffset);
    bool offsetsUsable = first != byOffset.end();
    if (!offsetsUsable)
        noteDamage("the first record's offset " + std::to_string(firstOffset) +
                   " leads nowhere, records taken in file order");
    if (offsetsUsable)
    {
        // Breadth-first over sibling chains.
        std::vector<std::pair<DcDirRecord*, DcDirRecord*>> chains{{first->second, nullptr}};
        linked.insert(first->second);
        // Uses an index because chains grows inside the loop, and emplace_back may move its
        // elements, which would invalidate iterators and references. The pair is copied out for
        // the same reason.
        for (std::size_t c = 0; c < chains.size(); ++c)
        {
            DcDirRecord* record = chains[c].first;
            DcDirRecord* parent = chains[c].second;
            while (record)
            {
                record->m_parent = parent;
                if (DcDirRecord* lower = recordAt(record->m_item, 0x00041420))
                {
                    linked.insert(lower);
                    record->m_lower = lower;
                    chains.emplace_back(lower, record);
                }
                DcDirRecord* next = recordAt(record->m_item, 0x00041400);
                if (next)
                {
                    linked.insert(next);
                    record->m_next = next;
                }
                record = next;
            }
        }
        m_first = first->second;
        return;
    }
    // Offsets that lead nowhere: the records in file order under the usual hierarchy.
    DcDirRecord* lastAt[4] = {nullptr, nullptr, nullptr, nullptr};
    // Slots 1 to 3 hold the last record attached at that level and slot 4 the last top-level one;
    // slot 0 stays unused.
    DcDirRecord* lastChild[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    for (auto& owned : m_records)
    {
        DcDirRecord* record = owned.get();
        int level = levelOf(record->m_type);
        // Climbs to the nearest level that has a parent: a SERIES straight after a PATIENT drops
        // from 2 to 1 and hangs below the patient.
        while (level > 0 && !lastAt[level - 1])
            --level;
        DcDirRecord* parent = level > 0 ? lastAt[level - 1] : nullptr;
        record->m_parent = parent;
        // The reference lets the assignment below update the slot. The parent check spots a
        // leftover from an earlier branch: for PATIENT A, STUDY, PATIENT B, STUDY, the second
        // study finds A's study in slot 1, so it becomes B's first child instead of a sibling.
        DcDirRecord*& previous = parent ? lastChild[level] : lastChild[4];
        if (previous && previous->m_parent == parent)
            previous->m_next = record;
        else if (parent)
            parent->m_lower = record;
        else if (!m_first)
            m_first = record;
        previous = record;
        // A new record closes the branches below its level, so records that follow a second STUDY
        // cannot attach to a SERIES of the first. Level 3 records never become parents.
        if (level < 3)
        {
            lastAt[level] = record;
            for (int deeper = level + 1; deeper < 4; ++deeper)
                lastAt[deeper] = nullptr;
        }
    }
}

void DcDirDicomDir::noteDamage(const std::string& what)
{
    if (m_damage.empty())
        m_damage = what;
}

std::string DcDirDicomDir::getFilePath(const DcDirRecord* record) const
{
    if (!record || record->m_fileId.empty())
        return std::string();
    std::string path = m_root.empty() ? "." : m_root;
    for (const std::string& part : record->m_fileId)
    {
        if (!safeComponent(part))
            return std::string();
        // A name not found on disk is appended as stored, so the caller still gets a path, though
        // the file may not exist. With root /cd and components IMG and A1 on a disc holding
        // img/a1, the path grows to /cd/img and then /cd/img/a1.
        const std::string next = findEntry(path, part);
        path = next.empty() ? path + "/" + part : next;
    }
    return path;
}
