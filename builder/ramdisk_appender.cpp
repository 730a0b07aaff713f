#include "builder/ramdisk_appender_impl.h"

#include "common/text.h"
#include "common/time.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace LinuxEx {

namespace {

using Common::FileError::Make;

constexpr size_t kChunk = 65536;
constexpr size_t kHeaderSize = 110;
constexpr uint64_t kLargestSize = std::numeric_limits<uint32_t>::max();
const char kTrailerName[] = "TRAILER!!!";
const uint8_t kZeros[4] = {0, 0, 0, 0};

// Bytes that bring `length` up to the next multiple of 4.
size_t PaddingOf(uint64_t length) { return static_cast<size_t>((4 - length % 4) % 4); }

Common::Error Named(Common::Error error, const std::string& name)
{
    error.SetParameter("name", Common::Utf8ToWide(name));
    return error;
}

[[noreturn]] void ThrowTooLarge(const std::string& name, uint64_t size)
{
    Common::Error e = Named(Make(0x00180A0200000001ull, Common::FileError::kOutOfMemory,
                                 "a RAM-disk file of 4 GiB or more"), name);
    e.SetParameter("size", static_cast<int64_t>(std::min<uint64_t>(size, std::numeric_limits<int64_t>::max())));
    throw e;
}

uint32_t CurrentSeconds() { return static_cast<uint32_t>(Common::Time::CurrentSeconds()); }

}  // namespace

uint32_t TypeBits(RamdiskEntry::EntryKind kind)
{
    switch (kind) {
    case RamdiskEntry::kRegularFile: return 0x8000;
    case RamdiskEntry::kDirectory: return 0x4000;
    case RamdiskEntry::kSymlink: return 0xA000;
    case RamdiskEntry::kSocket: return 0xC000;
    case RamdiskEntry::kFifo: return 0x1000;
    case RamdiskEntry::kCharDevice: return 0x2000;
    case RamdiskEntry::kBlockDevice: return 0x6000;
    case RamdiskEntry::kNotSet: break;
    }
    return 0;
}

std::string NormaliseRamdiskName(const std::string& name)
{
    std::vector<std::string> parts;
    for (const std::string& part : Common::Text::Split(name, '/')) {
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty())
            joined += '/';
        joined += part;
    }
    return joined;
}

std::unique_ptr<RamdiskAppender> CreateRamdiskAppender(o_file* output)
{
    return std::unique_ptr<RamdiskAppender>(new RamdiskAppenderImpl(output));
}

RamdiskAppenderImpl::RamdiskAppenderImpl(o_file* output, Clock clock)
    : m_output(output), m_clock(clock ? clock : Clock(&CurrentSeconds))
{
}

RamdiskAppenderImpl::~RamdiskAppenderImpl() = default;

RamdiskEntry RamdiskAppenderImpl::NewEntry(const std::string& name, RamdiskEntry::EntryKind kind, uint32_t mode,
                                           uint32_t links)
{
    RamdiskEntry entry;
    entry.Kind = kind;
    entry.Mode = mode;
    entry.Links = links;
    entry.MTime = m_clock();
    entry.Name = NormaliseRamdiskName(name);
    if (entry.Name.empty())
        throw Named(Make(0x00180A0200000002ull, Common::FileError::kCannotCreate, "a RAM-disk entry without a name"),
                    name);
    return entry;
}

void RamdiskAppenderImpl::Insert(RamdiskEntry entry)
{
    std::string name = entry.Name;
    m_entries[name] = std::move(entry);
}

boost::shared_ptr<Common::MemoryFile> RamdiskAppenderImpl::KeepMemoryFile(std::vector<uint8_t> bytes)
{
    boost::shared_ptr<Common::MemoryFile> file(new Common::MemoryFile(std::move(bytes)));
    m_memoryFiles.push_back(file);
    return file;
}

void RamdiskAppenderImpl::AddMemoryFile(const std::string& name, const void* data, size_t size)
{
    RamdiskEntry entry = NewEntry(name, RamdiskEntry::kRegularFile, kFileMode, 1);
    if (size > kLargestSize)
        ThrowTooLarge(name, size);
    const auto* bytes = static_cast<const uint8_t*>(data);
    entry.Size = static_cast<uint32_t>(size);
    entry.Source = KeepMemoryFile(std::vector<uint8_t>(bytes, bytes + size));
    Insert(std::move(entry));
}

void RamdiskAppenderImpl::AddFile(const std::string& name, const boost::shared_ptr<ro_file>& source, uint32_t mode)
{
    RamdiskEntry entry = NewEntry(name, RamdiskEntry::kRegularFile, mode, 1);
    if (!source)
        throw Named(Make(0x00180A0200000003ull, Common::FileError::kNoInput, "a RAM-disk file without a source"), name);
    uint64_t size = source->size();
    if (source->HasError())
        throw source->GetErrorState();
    if (size > kLargestSize)
        ThrowTooLarge(name, size);
    entry.Size = static_cast<uint32_t>(size);
    entry.Source = source;
    Insert(std::move(entry));
}

void RamdiskAppenderImpl::AddStreamFile(const std::string& name, i_file& stream)
{
    RamdiskEntry entry = NewEntry(name, RamdiskEntry::kRegularFile, kFileMode, 1);
    std::vector<uint8_t> bytes;
    for (;;) {
        size_t old = bytes.size();
        bytes.resize(old + kChunk);
        size_t n = stream.read(bytes.data() + old, kChunk);
        bytes.resize(old + n);
        if (stream.HasError())
            throw stream.GetErrorState();
        if (n == 0)
            break;
        // A stream that passes what a header can carry is refused before it fills memory.
        if (bytes.size() > kLargestSize)
            ThrowTooLarge(name, bytes.size());
    }
    entry.Size = static_cast<uint32_t>(bytes.size());
    entry.Source = KeepMemoryFile(std::move(bytes));
    Insert(std::move(entry));
}

void RamdiskAppenderImpl::AddDirectory(const std::string& name)
{
    Insert(NewEntry(name, RamdiskEntry::kDirectory, kDirectoryMode, 2));
}

void RamdiskAppenderImpl::AddSymlink(const std::string& target, const std::string& name)
{
    if (target.empty())
        throw Named(Make(0x00180A0200000004ull, Common::FileError::kCannotCreate, "a symbolic link without a target"),
                    name);
    RamdiskEntry entry = NewEntry(name, RamdiskEntry::kSymlink, kSymlinkMode, 1);
    entry.Data = target;
    entry.Size = static_cast<uint32_t>(target.size());
    Insert(std::move(entry));
}

void RamdiskAppenderImpl::AddDevice(const std::string& name, uint32_t major, uint32_t minor, bool isBlock)
{
    RamdiskEntry entry =
        NewEntry(name, isBlock ? RamdiskEntry::kBlockDevice : RamdiskEntry::kCharDevice, kDeviceMode, 1);
    entry.RdevMajor = major;
    entry.RdevMinor = minor;
    Insert(std::move(entry));
}

// Every proper prefix of a name made of whole parts names a directory; it takes the time
// of the first entry, in name order, that implies it. Nothing is inserted before every
// implied name is known to be free or a directory, so a failure leaves the entries as
// they were.
void RamdiskAppenderImpl::AddImpliedParents()
{
    std::map<std::string, uint32_t> implied;
    for (const auto& held : m_entries) {
        const std::string& name = held.first;
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            implied.emplace(name.substr(0, slash), held.second.MTime);
    }
    for (const auto& dir : implied) {
        auto found = m_entries.find(dir.first);
        if (found != m_entries.end() && found->second.Kind != RamdiskEntry::kDirectory)
            throw Named(Make(0x00180A0200000005ull, Common::FileError::kExists,
                             "a RAM-disk entry where a parent directory must be"),
                        dir.first);
    }
    for (const auto& dir : implied) {
        if (m_entries.count(dir.first))
            continue;
        RamdiskEntry entry;
        entry.Kind = RamdiskEntry::kDirectory;
        entry.Mode = kDirectoryMode;
        entry.Links = 2;
        entry.MTime = dir.second;
        entry.Name = dir.first;
        Insert(std::move(entry));
    }
}

void RamdiskAppenderImpl::Write(const void* data, size_t size) { m_output->write_checked_or_throw(data, size); }

void RamdiskAppenderImpl::WritePadding(uint64_t length)
{
    size_t padding = PaddingOf(length);
    if (padding > 0)
        Write(kZeros, padding);
}

void RamdiskAppenderImpl::WriteHeader(const RamdiskEntry& entry)
{
    if (!m_output)
        throw Make(0x00180A0200000006ull, Common::FileError::kNoOutput, "no output for the RAM-disk archive");
    const uint32_t nameSize = static_cast<uint32_t>(entry.Name.size() + 1);
    char header[kHeaderSize + 1];
    std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", entry.Inode,
                  entry.Mode | TypeBits(entry.Kind), entry.Uid, entry.Gid, entry.Links, entry.MTime, entry.Size, 0u,
                  0u, entry.RdevMajor, entry.RdevMinor, nameSize, 0u);
    Write(header, kHeaderSize);
    Write(entry.Name.c_str(), nameSize);
    WritePadding(kHeaderSize + uint64_t{nameSize});
}

// At most Size bytes are taken from the source, then one more is asked for: a source that
// is longer than it said is refused without its excess going into the archive.
void RamdiskAppenderImpl::CopyData(const RamdiskEntry& entry)
{
    i_file& source = *entry.Source;
    std::vector<uint8_t> chunk(std::min<size_t>(kChunk, std::max<size_t>(entry.Size, 1)));
    uint64_t copied = 0;
    while (copied < entry.Size) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), entry.Size - copied));
        size_t n = source.read(chunk.data(), want);
        if (source.HasError())
            throw source.GetErrorState();
        if (n == 0)
            break;
        Write(chunk.data(), n);
        copied += n;
    }
    if (copied == entry.Size) {
        uint8_t extra;
        size_t n = source.read(&extra, 1);
        if (source.HasError())
            throw source.GetErrorState();
        copied += n;
    }
    if (copied != entry.Size) {
        Common::Error e = Named(Make(0x00180A0200000007ull, Common::FileError::kCorrupt,
                                     "a RAM-disk file whose length differs from its size"),
                                entry.Name);
        e.SetParameter("size", int64_t{entry.Size});
        throw e;
    }
}

void RamdiskAppenderImpl::WriteEntry(const RamdiskEntry& entry)
{
    WriteHeader(entry);
    if (entry.Source)
        CopyData(entry);
    else if (!entry.Data.empty())
        Write(entry.Data.data(), std::min<size_t>(entry.Size, entry.Data.size()));
    WritePadding(entry.Size);
}

void RamdiskAppenderImpl::WriteTrailer()
{
    RamdiskEntry trailer;
    trailer.Kind = RamdiskEntry::kNotSet;
    trailer.Mode = 0x8000;
    trailer.Links = 1;
    trailer.Name = kTrailerName;
    WriteHeader(trailer);
}

void RamdiskAppenderImpl::Flush(bool addParentDirectories, bool writeTrailer)
{
    if (addParentDirectories)
        AddImpliedParents();
    for (const auto& held : m_entries)
        WriteEntry(held.second);
    if (writeTrailer)
        WriteTrailer();
    if (m_output) {
        m_output->flush();
        if (m_output->HasError())
            throw m_output->GetErrorState();
    }
    m_entries.clear();
}

}  // namespace LinuxEx
