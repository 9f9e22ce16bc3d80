#pragma once
// A DICOMDIR as a tree of directory records.
//
//   DcDirDicomDir dir("/media/cdrom");                 // reads DICOMDIR (or dicomdir) in the folder
//   for (DcDirRecord* p = dir.getFirstRecord(); p; p = p->getNext())
//       for (DcDirRecord* s = p->getLower(); s; s = s->getNext()) { ... s->getTypeName() ... }
//
// A folder without a readable DICOMDIR gives an empty tree (getResult() says why). File IDs are resolved to local
// paths case-insensitively, component by component (CD file systems often change the case).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/dicomkit/DcElemSq.h"

class DcDirRecord
{
public:
    // The record's type in upper case ("PATIENT", "STUDY", "SERIES", "IMAGE", "PRIVATE" ...); "UNKNOWN" for a
    // type the kit does not know (read (0004,1430) then).
    const std::string& getTypeName() const { return m_type; }
    DcDirRecord* getLower() const { return m_lower; }
    DcDirRecord* getNext() const { return m_next; }
    DcDirRecord* getParent() const { return m_parent; }
    // The record's elements.
    DcElemList* getElements() const { return m_item; }
    // The components of (0004,1500) Referenced File ID (empty when there is none).
    const std::vector<std::string>& getFileIdComponents() const { return m_fileId; }
    // Text of an element of the record (see DcElem::getValue); DC_ERR_ABSENT when it is not there.
    int getValue(DcTag tag, char* buf, std::size_t size, int index = 0) const;

private:
    friend class DcDirDicomDir;
    std::string m_type;
    DcDirRecord* m_lower = nullptr;
    DcDirRecord* m_next = nullptr;
    DcDirRecord* m_parent = nullptr;
    DcElemSqItem* m_item = nullptr;
    std::vector<std::string> m_fileId;
};

class DcDirDicomDir
{
public:
    explicit DcDirDicomDir(const char* folder);
    ~DcDirDicomDir();
    DcDirDicomDir(const DcDirDicomDir&) = delete;
    DcDirDicomDir& operator=(const DcDirDicomDir&) = delete;

    // DC_OK, DC_ERR_NO_DICOMDIR (no such file, or not a DICOMDIR), or the reader's error.
    int getResult() const { return m_result; }
    // The folder given to the constructor (the root the file IDs are relative to).
    const std::string& getRootPath() const { return m_root; }
    // The first record of the top level, nullptr in an empty tree.
    DcDirRecord* getFirstRecord() const { return m_first; }
    std::size_t getRecordCount() const { return m_records.size(); }
    // Damage the tree was read around, empty when there was none: the first of records linked in a loop, a link
    // to an offset where no record starts (past the end, say), or a root offset that leads nowhere (the records
    // are then taken in file order). The tree is read leniently all the same; the caller tells the operator.
    const std::string& getDamage() const { return m_damage; }
    // The local path of a record's file: root + "/" + components, each matched without regard to case when the
    // exact name is not there; empty when the record has no file ID or a component is unsafe ("..", separators).
    std::string getFilePath(const DcDirRecord* record) const;

private:
    void buildTree();
    void noteDamage(const std::string& what);
    std::string m_root;
    std::string m_damage;
    int m_result = DC_ERR_NO_DICOMDIR;
    DcElemList m_list;
    std::vector<std::unique_ptr<DcDirRecord>> m_records;
    DcDirRecord* m_first = nullptr;
};
