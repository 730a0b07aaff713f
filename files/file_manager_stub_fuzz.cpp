// Feeds arbitrary call bodies to the routines of the file manager's ten methods, as a
// dispatcher serves them. The first byte picks the method number (0 to 11, so that the
// numbers outside the table are tried too), the second the interface version (1 or 2);
// the rest is the body of a request message: its formatter header, properties block and
// parameters. Nothing may crash, allocate without bound or throw anything but
// Common::Error, and a routine that was made hands over exactly one outcome.
#include "binding/testing/loopback.h"
#include "common/testing/temp_dir.h"
#include "files/file_manager.h"

#include <cstdlib>

namespace {

using namespace FileManagement;

// Answers every method with success and a little of everything in its results.
class Answering : public FileManager {
public:
    Common::Error QueryRoots(ItemVector& items) override { return Fill(items); }
    Common::Error GetFiles(const std::u16string&, const Common::Credentials&, BrowseFilter, ItemVector& items) override
    {
        return Fill(items);
    }
    Common::Error GetFileInfo(const std::u16string& path, const Common::Credentials&, GetFileInfoOptions,
                              Item& item) override
    {
        item.Path = path;
        item.FileType = static_cast<file_type>(200);
        return Common::Error();
    }
    Common::Error Resolve(const PathVector& paths, const Common::Credentials&, SubPathVector& subPaths) override
    {
        subPaths.assign(1, paths);
        return Common::Error();
    }
    Common::Error ReadFile(const std::u16string&, const Common::Credentials&, std::vector<uint8_t>& content,
                           uint64_t, uint64_t size) const override
    {
        content.assign(static_cast<size_t>(size % 64), 0xA5);
        return Common::Error();
    }
    Common::Error WriteFile(const std::u16string&, const Common::Credentials&, const std::vector<uint8_t>&, uint32_t,
                            uint64_t) override
    {
        return Common::Error();
    }
    Common::Error CreateDirectory(const std::u16string&, const Common::Credentials&, const std::u16string& name,
                                  Item& created) override
    {
        created.FileName = name;
        return Common::Error();
    }
    Common::Error RemoveItem(const std::u16string&, const Common::Credentials&, bool recursive) override
    {
        return recursive ? Common::Error(1, 0x920022, "refused") : Common::Error();
    }
    Common::Error RenameItem(const std::u16string&, const Common::Credentials&, const std::u16string& name,
                             Item& renamed) override
    {
        renamed.Properties[u"was"] = name;
        return Common::Error();
    }
    Common::Error NormalizeUri(const std::u16string& uri, std::u16string& normalized) const override
    {
        normalized = uri;
        return Common::Error();
    }

private:
    static Common::Error Fill(ItemVector& items)
    {
        items.resize(2);
        items[1].HasSubdirectoriesFlag = SUBDIR_PRESENT;
        return Common::Error();
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The password-field key setting is read from a registry store of our own.
    static CommonTesting::StateDir state("files-fuzz-");
    if (!state.Made())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    const uint32_t method = data[0] % 12;
    const uint64_t version = 1 + data[1] % 2;
    const uint8_t* body = data + 2;
    const uint64_t length = size - 2;

    Binding::Detail::FormatterHeader formatter;
    Core::ParametersMap properties;
    const uint8_t* position = nullptr;
    uint64_t remaining = 0;
    if (!BindingTesting::FindParameters(body, length, formatter, properties, position, remaining))
        return 0;

    Answering component;
    FileManagerComponentStub stub(&component);
    auto handler = boost::make_shared<BindingTesting::RecordingHandler>();
    std::unique_ptr<Core::Routine> routine;
    try {
        stub.CreateRoutine(routine, method, position, remaining, version, handler);
    } catch (const Common::Error&) {
        return 0;
    }
    if (method == 0 || method > 10)
        std::abort();
    Common::Error result;
    routine->Run(result);
    if (handler->calls != 1)
        std::abort();
    return 0;
}
