/*
 * Builds filled objects of the backup source classes and compares two sources through their base
 * class, so that a test can send a source through some round trip and check the result with one
 * call. VmSource and FilledGroupRules nest a disk source that the caller hands in, which may be
 * null. SameSource finds the concrete class and compares its fields through the Same overloads,
 * with SameList for vectors. For a nested disk source it goes through SameDiskSource, which calls
 * SameSource again. A field added to a source class has to be added both to its filler and to its
 * comparison, or a lost value goes unnoticed.
 */
#pragma once
// Test support: backup sources with every field set to a value other than its default, and a
// field-for-field comparison of two sources of any of the six classes. Tests and fuzz
// targets only.
#include "policy/sources/backup_sources.h"

#include <boost/make_shared.hpp>

namespace PolicySourcesTesting {

using namespace PolicyManagement;

inline boost::shared_ptr<DiskBackupSourceData> FilledDiskSource()
{
    auto r = boost::make_shared<DiskBackupSourceData>();
    r->DisksList.resize(2);
    r->DisksList[0].DiskDeviceName = u"\\Device\\Harddisk0";
    r->DisksList[0].VolumeDeviceName = u"\\Device\\HarddiskVolume1";
    // The value needs more than 32 bits: cut to 32 bits it would become 0x23456789 and the
    // comparison would fail.
    r->DisksList[0].VolumeSize = 0x123456789ull;
    // VolumeDeviceName is left unset in the second entry, so the list holds both a filled and an
    // empty name.
    r->DisksList[1].DiskDeviceName = u"\\Device\\Harddisk1";
    r->DisksList[1].VolumeSize = 7;
    r->ExcludeVkt = false;
    r->SectorBySector = true;
    r->ExcludePageFiles = true;
    r->CheckTimeStamp = true;
    // 2 rather than 1, because a conversion through bool would turn it into 1 and so be noticed.
    r->UseVss = 2;
    r->MultiVolumeSnapshot = true;
    r->ChunkBlockSize = 4096;
    r->ResetFreeBlocksList = true;
    return r;
}

inline boost::shared_ptr<CentralizedDiskBackupRules> FilledCentralizedDiskRules()
{
    auto r = boost::make_shared<CentralizedDiskBackupRules>();
    r->DisksList.resize(2);
    r->DisksList[0].Rule = u"disk:*";
    r->DisksList[1].Rule = u"volume:C";
    return r;
}

inline boost::shared_ptr<FileBackupSourceData> FilledFileSource()
{
    auto r = boost::make_shared<FileBackupSourceData>();
    r->FilesList.resize(2);
    r->FilesList[0].Type = 1;
    r->FilesList[0].Path = u"C:\\Users";
    r->FilesList[0].Size = 99;
    r->FilesList[1].Type = 2;
    // The path ends in a name with two non-ASCII letters, each one UTF-16 unit but two bytes in
    // UTF-8, so a faulty text conversion changes the string.
    r->FilesList[1].Path = u"C:\\Data\\\u00e9t\u00e9";
    return r;
}

inline boost::shared_ptr<CentralizedFileBackupRules> FilledCentralizedFileRules()
{
    auto r = boost::make_shared<CentralizedFileBackupRules>();
    r->FilesList.resize(2);
    r->FilesList[0].DiskPartRule = u"[All volumes]";
    r->FilesList[0].FilePartRule = u"*.doc";
    r->FilesList[1].FilePartRule = u"/home";
    return r;
}

// The disk source is shared with the caller, not copied; a null pointer gives a source without
// one.
inline boost::shared_ptr<VmBackupSourceData> VmSource(const BackupSourceDataPtr& disk)
{
    auto r = boost::make_shared<VmBackupSourceData>();
    r->DiskSource = disk;
    return r;
}

inline boost::shared_ptr<GroupVmBackupRules> FilledGroupRules(const BackupSourceDataPtr& disk)
{
    auto r = boost::make_shared<GroupVmBackupRules>();
    r->RulesList.resize(2);
    r->RulesList[0].VmPropertyName = u"os";
    r->RulesList[0].VmPropertyValue = u"Windows*";
    r->RulesList[1].VmPropertyName = u"host";
    // The empty last name checks that an empty list entry survives: a reader that dropped it would
    // return two machines instead of three.
    r->MachinesList = {u"vm-1", u"vm-2", u""};
    r->DiskSource = disk;
    return r;
}

inline bool Same(const SourceVolume& a, const SourceVolume& b)
{
    return a.DiskDeviceName == b.DiskDeviceName && a.VolumeDeviceName == b.VolumeDeviceName &&
           a.VolumeSize == b.VolumeSize;
}
inline bool Same(const SourceFileItem& a, const SourceFileItem& b)
{
    return a.Type == b.Type && a.Path == b.Path && a.Size == b.Size;
}
inline bool Same(const CentralizedDiskRule& a, const CentralizedDiskRule& b) { return a.Rule == b.Rule; }
inline bool Same(const CentralizedFileRule& a, const CentralizedFileRule& b)
{
    return a.DiskPartRule == b.DiskPartRule && a.FilePartRule == b.FilePartRule;
}
inline bool Same(const VmPropertyRule& a, const VmPropertyRule& b)
{
    return a.VmPropertyName == b.VmPropertyName && a.VmPropertyValue == b.VmPropertyValue;
}

// Compares position by position, so the same entries in another order are different. The element
// type needs a Same overload declared for it.
template <class T>
bool SameList(const std::vector<T>& a, const std::vector<T>& b)
{
    // Must come before the loop, which indexes b with the positions of a.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i]))
            return false;
    return true;
}

// Declared ahead because SameDiskSource and SameSource call each other.
bool SameSource(const BackupSourceData& a, const BackupSourceData& b);

inline bool SameDiskSource(const BackupSourceDataPtr& a, const BackupSourceDataPtr& b)
{
    // Two null sources are equal, one null and one set are not; past this line both pointers can
    // be dereferenced.
    if (!a || !b)
        return !a && !b;
    return SameSource(*a, *b);
}

// Same class and every field equal, list order included.
inline bool SameSource(const BackupSourceData& a, const BackupSourceData& b)
{
    // With the dynamic types equal, each cast of b below succeeds whenever the same cast of a did,
    // which is why those results are used without a null test.
    if (a.GetClassID() != b.GetClassID() || typeid(a) != typeid(b))
        return false;
    if (auto* x = dynamic_cast<const DiskBackupSourceData*>(&a)) {
        auto* y = dynamic_cast<const DiskBackupSourceData*>(&b);
        return SameList(x->DisksList, y->DisksList) && x->ExcludeVkt == y->ExcludeVkt &&
               x->SectorBySector == y->SectorBySector && x->ExcludePageFiles == y->ExcludePageFiles &&
               x->CheckTimeStamp == y->CheckTimeStamp && x->UseVss == y->UseVss &&
               x->MultiVolumeSnapshot == y->MultiVolumeSnapshot && x->ChunkBlockSize == y->ChunkBlockSize &&
               x->ResetFreeBlocksList == y->ResetFreeBlocksList;
    }
    if (auto* x = dynamic_cast<const CentralizedDiskBackupRules*>(&a))
        return SameList(x->DisksList, dynamic_cast<const CentralizedDiskBackupRules*>(&b)->DisksList);
    if (auto* x = dynamic_cast<const FileBackupSourceData*>(&a))
        return SameList(x->FilesList, dynamic_cast<const FileBackupSourceData*>(&b)->FilesList);
    if (auto* x = dynamic_cast<const CentralizedFileBackupRules*>(&a))
        return SameList(x->FilesList, dynamic_cast<const CentralizedFileBackupRules*>(&b)->FilesList);
    if (auto* x = dynamic_cast<const VmBackupSourceData*>(&a))
        return SameDiskSource(x->DiskSource, dynamic_cast<const VmBackupSourceData*>(&b)->DiskSource);
    if (auto* x = dynamic_cast<const GroupVmBackupRules*>(&a)) {
        auto* y = dynamic_cast<const GroupVmBackupRules*>(&b);
        return SameList(x->RulesList, y->RulesList) && x->MachinesList == y->MachinesList &&
               SameDiskSource(x->DiskSource, y->DiskSource);
    }
    // Reached only for a class that none of the casts above knows, so a new source class compares
    // as different, even from itself, until it gets a branch here.
    return false;
}

}  // namespace PolicySourcesTesting
