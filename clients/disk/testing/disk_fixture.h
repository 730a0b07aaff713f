/*
 * Builds one fixed disk task view and tells where two records differ. MakeView is the top of the
 * builders: it calls MakeComputer, which joins groups, disks, spaces and volumes through shared
 * pointers. The values are constants, so two calls give separate trees with equal content.
 * FirstDifference walks two such trees with a Differ, which goes down field by field, carries the
 * path along and keeps the first mismatch. Pointers are followed and their targets compared, so
 * whether an object is shared or duplicated makes no difference. A field added to a record must
 * also be added to its Compare overload, or a difference in it goes unseen.
 */
#pragma once
// Test support: a disk layout that uses every record and form of the disk model, a view
// around it, and a field-by-field comparison that names the first field that differs.
// Tests and fuzz targets only.
#include "clients/disk/view.h"
#include "common/guid.h"

#include <boost/make_shared.hpp>

#include <list>
#include <set>
#include <string>
#include <vector>

namespace DiskTesting {

using namespace DiskManagement;

// Only Data1 and the last byte depend on n: GuidOf(10) has Data1 0x6B29FC4A and last byte 0xE4.
// The cast keeps eight bits, so that byte wraps to 0 at n = 38, while Data1 still tells the GUIDs
// apart.
inline Common::GUID GuidOf(uint32_t n)
{
    Common::GUID g;
    g.Data1 = 0x6B29FC40u + n;
    g.Data2 = 0xCA47;
    g.Data3 = 0x1067;
    const uint8_t tail[8] = {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, static_cast<uint8_t>(0xDA + n)};
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = tail[i];
    return g;
}

inline boost::shared_ptr<SubDisk> MakeSubDisk(uint32_t disk, uint64_t start, uint64_t size)
{
    auto e = boost::make_shared<SubDisk>();
    e->DiskID = disk;
    e->Start = start;
    e->Size = size;
    return e;
}

// An NTFS file system with two errors and the FAT figures unset.
inline boost::shared_ptr<FileSystem> MakeFileSystem()
{
    auto fs = boost::make_shared<FileSystem>();
    fs->Label = u"System";
    // Size equals BlockSize times BlockCount, 4096 * 15728640 = 64424509440, so the three have to
    // change together to stay consistent.
    fs->Size = 64424509440ull;
    fs->BlockSize = 4096;
    fs->BlockCount = 15728640;
    fs->FreeBlockCount = 9000000;
    fs->BadBlockCount = 3;
    fs->FSType = u"FS_NTFS";
    fs->FSTypeHuman = u"Ntfs";
    fs->UsefulInformation = 0xFFFFFFFFFFFFFFFFull;
    fs->SerialNumber = u"4C1E-99A0";
    fs->FilesCount = 181234;
    fs->FoldersCount = 40321;
    fs->FSErrors.push_back(Common::Error(0x1001, 0x00950001, "bad cluster chain"));
    fs->FSErrors.push_back(Common::Error(0x1002, 0x00950002, u"orphan file \u00E9"));
    fs->InodeSize = 1024u;
    // Being set is kept apart from the value, so this 0 and an unset count are different: if one
    // side lost the setting, Differ would report "InodeCount.is_init" and not a difference in
    // value.
    fs->InodeCount = 0ull;  // set, to 0
    fs->BytesPerInode = 0xFFFFFFFFu;
    // All 64 bits are set, as BytesPerInode has all 32 of its bits set; a signed or narrower
    // conversion on the way would change the value.
    fs->FreeInodeCount = 0xFFFFFFFFFFFFFFFFull;
    fs->SafeShrinkSize = 32212254720ull;
    fs->JournalSize = 67108864ull;
    return fs;
}

// A volume; with `withFileSystem` false it carries none.
inline boost::shared_ptr<Volume> MakeVolume(bool withFileSystem)
{
    auto v = boost::make_shared<Volume>();
    if (withFileSystem)
        v->VolumeFileSystem = MakeFileSystem();
    v->VolumeLayoutType = u"SIMPLE";
    v->State = u"HEALTHY";
    v->TypeShort = u"NTFS";
    v->TypeLong = u"Basic NTFS volume";
    v->VolumeGuid = GuidOf(10);
    v->Number = 2;
    v->Letter = u"C:";
    v->MountPoints = {u"C:\\", u"D:\\Mounted\\System"};
    // Spells out GuidOf(10), the value given to VolumeGuid above, so the two must change together.
    v->Strid = u"\\\\?\\Volume{6B29FC4A-CA47-1067-B31D-00DD010662E4}\\";
    v->DeviceName = u"\\Device\\HarddiskVolume2";
    v->HumanName = u"System (C:)";
    v->HiddenType = HM_NT;
    v->IsActive = true;
    v->IsPrimary = true;
    v->IsSystem = false;
    v->IsBoot = true;
    v->MountVolumeID = 65535;
    return v;
}

// The id also becomes the DiskID of both extents and picks DiskGuid, so disks with different ids
// differ there too. Apart from GroupID, the remaining fields are the same for every id, DeviceName
// included.
inline boost::shared_ptr<Disk> MakeDisk(uint32_t id, uint32_t group)
{
    auto d = boost::make_shared<Disk>();
    d->ID = id;
    d->Size = 128849018880ull;
    d->SectorSize = 512;
    // The second extent starts where the first ends: 2048 + 1048576 = 1050624.
    d->SubDisks = {MakeSubDisk(id, 2048, 1048576), MakeSubDisk(id, 1050624, 125829120)};
    d->GroupID = group;
    d->BiosNumber = 255;
    d->BaseSchema = u"MBR";
    // This is 2^32, so keeping only the low 32 bits would give 0. Cylinders below would shrink
    // from 0x1FFFFFFFF to 0xFFFFFFFF in the same way.
    d->NtNumber = 0x100000000ull;
    d->DiskGuid = GuidOf(id);
    d->NTSignature = 0xA1B2C3D4u;
    d->DeviceName = u"\\\\.\\PhysicalDrive0";
    d->DiskType = u"BASIC";
    d->DiskState = u"ONLINE";
    d->SectorsPerTrack = 63;
    d->Heads = 255;
    d->Cylinders = 0x1FFFFFFFFull;
    d->InterfaceType = u"SCSI";
    d->InterfaceTypeHuman = u"SCSI disk";
    d->Host = 1;
    d->Bus = 2;
    d->Target = 3;
    d->DeviceModel = u"VIRTUAL DISK";
    return d;
}

// The one extent lies on disk 1 whatever id and group are. The volume is shared with the caller
// and not copied; null gives a space without a volume.
inline boost::shared_ptr<Space> MakeSpace(uint32_t id, uint32_t group, boost::shared_ptr<Volume> volume)
{
    auto s = boost::make_shared<Space>();
    s->ID = id;
    s->Size = 0xFFFFFFFFFFFFull;
    s->SubDisks = {MakeSubDisk(1, 2048, 4096)};
    s->SpaceVolume = volume;
    // One character is made from the id, so the id must be 0 to 9: 3 gives "Partition 3", but 10
    // would give ":" as the last character.
    s->DisplayName = u"Partition " + std::u16string(1, static_cast<char16_t>(u'0' + id));
    s->GroupID = group;
    s->PsType = u"0x07";
    // Odd ids are marked, so of the spaces 1, 2 and 3 that MakeComputer makes, the first and third
    // are true and the second false.
    s->IsPartOfComposite = id % 2 == 1;
    return s;
}

// Two groups that share one disk, which the computer lists as well; spaces with and
// without a volume, volumes with and without a file system; one operating system with its
// optional values set (some to 0) and one with them unset.
inline boost::shared_ptr<Computer> MakeComputer()
{
    // A single object ends up in both groups and in the computer's own list, so changing it
    // through one of them changes all three. Its GroupID stays 1 in the second group as well.
    auto shared = MakeDisk(1, 1);
    auto first = boost::make_shared<DiskGroup>();
    first->ID = 1;
    first->Spaces = {MakeSpace(1, 1, MakeVolume(true)), MakeSpace(2, 1, nullptr), MakeSpace(3, 1, MakeVolume(false))};
    first->Disks = {shared};
    first->Scheme = u"MBR";
    first->DiskGroupGuid = GuidOf(20);
    auto second = boost::make_shared<DiskGroup>();
    second->ID = 2;
    second->Disks = {shared, MakeDisk(2, 2)};
    second->Scheme = u"GPT";  // no spaces and an all-zero GUID

    auto windows = boost::make_shared<OperatingSystem>();
    windows->ID = 1;
    windows->SpaceID = 0u;
    windows->RootFolder = std::u16string(u"C:\\Windows");
    windows->DisplayName = u"Windows Server";
    windows->Type = OS_TYPE_WINDOWS;
    windows->VersionInformation.OSVersion = Version{6, 3, 9600};
    windows->VersionInformation.PlatformType = OS_PLATFORM_X86_64;
    auto unknown = boost::make_shared<OperatingSystem>();
    unknown->ID = 2;
    unknown->DisplayName = u"Unknown";
    unknown->Type = OS_TYPE_MACOS;

    auto c = boost::make_shared<Computer>();
    c->ID = 7;
    c->Groups = {first, second};
    c->Disks = {shared};
    c->OperatingSystems = {windows, unknown};
    return c;
}

inline boost::shared_ptr<View> MakeView()
{
    auto v = boost::make_shared<View>();
    v->Script = "backup disk \xE9\xFF";  // bytes, each one character
    v->SourceArchiveUri = u"file:///D:/Archives/Source";
    v->Target = MakeComputer();
    // A test that alters the computer through Target alters Source too. To make only one side
    // differ, give Source a computer of its own.
    v->Source = v->Target;  // one object reached twice
    v->ID = 42;
    v->CryptoInformation = {0x00, 0x01, 0xFE, 0xFF, 0x3C};
    // The four passwords in this view all have different texts, so a reader or writer that mixes
    // up two of them is caught by the comparison.
    v->Password = u"archive secret";
    v->LoginCredentials = {u"backup-operator", u"login secret"};
    v->VerifyBefore = true;
    v->VerifyAfter = false;
    v->TargetIdentifier.ID = 9;
    v->TargetIdentifier.ArchiveUri = u"smb://server/share/archive";
    v->TargetIdentifier.Password = u"target secret";
    v->TargetIdentifier.LoginCredentials = {u"share-user", u"share secret"};
    return v;
}

// ---- comparison ---------------------------------------------------------------------------

// The path of the first field where two records differ; empty when they are equal.
class Differ {
public:
    // The path is the prefix for every name given to this object. A nested record gets a new
    // Differ with its own path as prefix, and the root has none.
    explicit Differ(const std::string& path = "") : m_path(path) {}
    const std::string& First() const { return m_first; }

    template <class T>
    Differ& operator()(const char* name, const T& a, const T& b)
    {
        // Once a difference is kept, later fields are skipped, so the order of the chained calls
        // decides which one is reported.
        if (m_first.empty())
            Compare(Join(name), a, b);
        return *this;
    }

private:
    // With the prefix "Target" the name "ID" becomes "Target.ID"; without a prefix the name stands
    // alone, with no leading dot.
    std::string Join(const std::string& name) const { return m_path.empty() ? name : m_path + "." + name; }
    // An empty path leaves m_first empty. The record overloads rely on this: they pass on the
    // result of a nested Differ, which is empty when the records are equal.
    void Note(const std::string& path)
    {
        if (m_first.empty())
            m_first = path;
    }

    // Takes part only for types that have ==, such as numbers, strings and byte vectors, which are
    // reported as a whole without an index. Shared pointers and lists of them also have ==, but it
    // compares addresses; the more specialised overloads below win for them and compare the
    // content.
    template <class T>
    auto Compare(const std::string& path, const T& a, const T& b) -> decltype(a == b, void())
    {
        if (!(a == b))
            Note(path);
    }
    void Compare(const std::string& path, const Common::Error& a, const Common::Error& b)
    {
        if (a.Code() != b.Code() || a.Text() != b.Text() || a.Site() != b.Site())
            Note(path);
    }
    void Compare(const std::string& path, const Common::Credentials& a, const Common::Credentials& b)
    {
        if (a.UserName != b.UserName || a.Password != b.Password)
            Note(path);
    }
    template <class T>
    void Compare(const std::string& path, const Serialization::Checked<T>& a, const Serialization::Checked<T>& b)
    {
        // Being set is compared first, so an unset value against a set 0 ends in ".is_init". When
        // both sides agree the values are compared, even if both are unset.
        if (a.IsSet != b.IsSet)
            return Note(path + ".is_init");
        Compare(path + ".value", a.Value, b.Value);
    }
    template <class T>
    void Compare(const std::string& path, const boost::shared_ptr<T>& a, const boost::shared_ptr<T>& b)
    {
        // Two nulls are equal. A null against an object is reported at the pointer's own path,
        // with no field name, and neither is dereferenced.
        if (!a || !b) {
            if (a || b)
                Note(path);
            return;
        }
        Compare(path, *a, *b);
    }
    template <class C>
    void CompareItems(const std::string& path, const C& a, const C& b)
    {
        // Lists of different length are reported as ".size" without looking at the items. The loop
        // below needs this, since it checks only the end of the first list.
        if (a.size() != b.size())
            return Note(path + ".size");
        auto x = a.begin();
        auto y = b.begin();
        // The index goes into the path, as in "Groups[0].Spaces[1]", and the loop stops at the
        // first item that differs.
        for (size_t i = 0; x != a.end() && m_first.empty(); ++x, ++y, ++i)
            Compare(path + "[" + std::to_string(i) + "]", *x, *y);
    }
    template <class T>
    void Compare(const std::string& path, const std::vector<boost::shared_ptr<T>>& a,
                 const std::vector<boost::shared_ptr<T>>& b)
    {
        CompareItems(path, a, b);
    }
    void Compare(const std::string& path, const std::list<Common::Error>& a, const std::list<Common::Error>& b)
    {
        CompareItems(path, a, b);
    }

    void Compare(const std::string& p, const SubDisk& a, const SubDisk& b)
    {
        // First() refers into the temporary Differ, which lives until the end of this statement;
        // Note copies the text before then. The other record overloads work the same way.
        Note(Differ(p)("DiskID", a.DiskID, b.DiskID)("Start", a.Start, b.Start)("Size", a.Size, b.Size).First());
    }
    void Compare(const std::string& p, const Version& a, const Version& b)
    {
        // A different build number in the first operating system of a view's target gives
        // "Target.OperatingSystems[0].VersionInformation.OSVersion.Build", each level having added
        // its part.
        Note(Differ(p)("Major", a.Major, b.Major)("Minor", a.Minor, b.Minor)("Build", a.Build, b.Build).First());
    }
    void Compare(const std::string& p, const ArchiveLocation& a, const ArchiveLocation& b)
    {
        Note(Differ(p)("ID", a.ID, b.ID)("ArchiveUri", a.ArchiveUri, b.ArchiveUri)("Password", a.Password, b.Password)(
            "LoginCredentials", a.LoginCredentials, b.LoginCredentials).First());
    }
    void Compare(const std::string& p, const FileSystem& a, const FileSystem& b)
    {
        Note(Differ(p)("Label", a.Label, b.Label)("Size", a.Size, b.Size)("BlockSize", a.BlockSize, b.BlockSize)(
            "BlockCount", a.BlockCount, b.BlockCount)("FreeBlockCount", a.FreeBlockCount, b.FreeBlockCount)(
            "BadBlockCount", a.BadBlockCount, b.BadBlockCount)("FSType", a.FSType, b.FSType)(
            "FSTypeHuman", a.FSTypeHuman, b.FSTypeHuman)("UsefulInformation", a.UsefulInformation,
                                                         b.UsefulInformation)(
            "SerialNumber", a.SerialNumber, b.SerialNumber)("FilesCount", a.FilesCount, b.FilesCount)(
            "FoldersCount", a.FoldersCount, b.FoldersCount)("FSErrors", a.FSErrors, b.FSErrors)(
            "InodeSize", a.InodeSize, b.InodeSize)("InodeCount", a.InodeCount, b.InodeCount)(
            "BytesPerInode", a.BytesPerInode, b.BytesPerInode)("FreeInodeCount", a.FreeInodeCount,
                                                               b.FreeInodeCount)(
            "HardLinkCount", a.HardLinkCount, b.HardLinkCount)("SymLinkCount", a.SymLinkCount, b.SymLinkCount)(
            "BlockDeviceCount", a.BlockDeviceCount, b.BlockDeviceCount)("CharDeviceCount", a.CharDeviceCount,
                                                                        b.CharDeviceCount)(
            "SocketCount", a.SocketCount, b.SocketCount)("FifoCount", a.FifoCount, b.FifoCount)(
            "SafeShrinkSize", a.SafeShrinkSize, b.SafeShrinkSize)("JournalSize", a.JournalSize, b.JournalSize)(
            "ReservedSectors", a.ReservedSectors, b.ReservedSectors)("FATSize", a.FATSize, b.FATSize)(
            "FATCount", a.FATCount, b.FATCount)("UsedRootEntries", a.UsedRootEntries, b.UsedRootEntries)(
            "RootSize", a.RootSize, b.RootSize).First());
    }
    void Compare(const std::string& p, const VersionInformation& a, const VersionInformation& b)
    {
        Note(Differ(p)("OSVersion", a.OSVersion, b.OSVersion)("PlatformType", a.PlatformType, b.PlatformType).First());
    }
    void Compare(const std::string& p, const OperatingSystem& a, const OperatingSystem& b)
    {
        Note(Differ(p)("ID", a.ID, b.ID)("SpaceID", a.SpaceID, b.SpaceID)("RootFolder", a.RootFolder, b.RootFolder)(
            "DisplayName", a.DisplayName, b.DisplayName)("Type", a.Type, b.Type)(
            "VersionInformation", a.VersionInformation, b.VersionInformation).First());
    }
    void Compare(const std::string& p, const Disk& a, const Disk& b)
    {
        Note(Differ(p)("ID", a.ID, b.ID)("Size", a.Size, b.Size)("SectorSize", a.SectorSize, b.SectorSize)(
            "SubDisks", a.SubDisks, b.SubDisks)("GroupID", a.GroupID, b.GroupID)("BiosNumber", a.BiosNumber,
                                                                                 b.BiosNumber)(
            "BaseSchema", a.BaseSchema, b.BaseSchema)("NtNumber", a.NtNumber, b.NtNumber)("DiskGuid", a.DiskGuid,
                                                                                          b.DiskGuid)(
            "NTSignature", a.NTSignature, b.NTSignature)("DeviceName", a.DeviceName, b.DeviceName)(
            "DiskType", a.DiskType, b.DiskType)("DiskState", a.DiskState, b.DiskState)(
            "SectorsPerTrack", a.SectorsPerTrack, b.SectorsPerTrack)("Heads", a.Heads, b.Heads)(
            "Cylinders", a.Cylinders, b.Cylinders)("InterfaceType", a.InterfaceType, b.InterfaceType)(
            "InterfaceTypeHuman", a.InterfaceTypeHuman, b.InterfaceTypeHuman)("Host", a.Host, b.Host)(
            "Bus", a.Bus, b.Bus)("Target", a.Target, b.Target)("DeviceModel", a.DeviceModel, b.DeviceModel).First());
    }
    void Compare(const std::string& p, const Volume& a, const Volume& b)
    {
        // The file system comes first, so a difference inside it is reported before any of the
        // volume's own fields.
        Note(Differ(p)("VolumeFileSystem", a.VolumeFileSystem, b.VolumeFileSystem)(
            "VolumeLayoutType", a.VolumeLayoutType, b.VolumeLayoutType)("State", a.State, b.State)(
            "TypeShort", a.TypeShort, b.TypeShort)("TypeLong", a.TypeLong, b.TypeLong)(
            "VolumeGuid", a.VolumeGuid, b.VolumeGuid)("Number", a.Number, b.Number)("Letter", a.Letter, b.Letter)(
            "MountPoints", a.MountPoints, b.MountPoints)("Strid", a.Strid, b.Strid)(
            "DeviceName", a.DeviceName, b.DeviceName)("HumanName", a.HumanName, b.HumanName)(
            "HiddenType", a.HiddenType, b.HiddenType)("IsActive", a.IsActive, b.IsActive)(
            "IsPrimary", a.IsPrimary, b.IsPrimary)("IsSystem", a.IsSystem, b.IsSystem)("IsBoot", a.IsBoot,
                                                                                       b.IsBoot)(
            "MountVolumeID", a.MountVolumeID, b.MountVolumeID).First());
    }
    void Compare(const std::string& p, const Space& a, const Space& b)
    {
        Note(Differ(p)("ID", a.ID, b.ID)("Size", a.Size, b.Size)("SubDisks", a.SubDisks, b.SubDisks)(
            "SpaceVolume", a.SpaceVolume, b.SpaceVolume)("DisplayName", a.DisplayName, b.DisplayName)(
            "GroupID", a.GroupID, b.GroupID)("PsType", a.PsType, b.PsType)("IsPartOfComposite",
                                                                           a.IsPartOfComposite,
                                                                           b.IsPartOfComposite).First());
    }
    void Compare(const std::string& p, const DiskGroup& a, const DiskGroup& b)
    {
        Note(Differ(p)("ID", a.ID, b.ID)("Spaces", a.Spaces, b.Spaces)("Disks", a.Disks, b.Disks)("Scheme", a.Scheme,
                                                                                           b.Scheme)(
            "DiskGroupGuid", a.DiskGroupGuid, b.DiskGroupGuid).First());
    }
    void Compare(const std::string& p, const Computer& a, const Computer& b)
    {
        // Groups come before Disks, so a change in the disk that MakeComputer shares is reported
        // as "Groups[0].Disks[0]" and a field name, not under the computer's own "Disks".
        Note(Differ(p)("ID", a.ID, b.ID)("Groups", a.Groups, b.Groups)("Disks", a.Disks, b.Disks)(
            "OperatingSystems", a.OperatingSystems, b.OperatingSystems).First());
    }
    void Compare(const std::string& p, const View& a, const View& b)
    {
        // Target is compared before Source, so when both point to one computer, a difference in it
        // is reported under "Target".
        Note(Differ(p)("Script", a.Script, b.Script)("SourceArchiveUri", a.SourceArchiveUri, b.SourceArchiveUri)(
            "Target", a.Target, b.Target)("Source", a.Source, b.Source)("ID", a.ID, b.ID)(
            "CryptoInformation", a.CryptoInformation, b.CryptoInformation)("Password", a.Password, b.Password)(
            "LoginCredentials", a.LoginCredentials, b.LoginCredentials)("VerifyBefore", a.VerifyBefore,
                                                                        b.VerifyBefore)(
            "VerifyAfter", a.VerifyAfter, b.VerifyAfter)("TargetIdentifier", a.TargetIdentifier,
                                                         b.TargetIdentifier).First());
    }

    std::string m_path;
    std::string m_first;
};

template <class T>
std::string FirstDifference(const T& a, const T& b)
{
    Differ d;
    // The empty name gives the root an empty path, so that reported paths begin with a field of
    // the record itself, such as "Script".
    d("", a, b);
    return d.First();
}

}  // namespace DiskTesting
