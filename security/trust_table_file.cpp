/*
 * Loads and saves the trust tables as XML documents. Reading takes the whole file, parses it and
 * compares the root's name before the caller gets the tree; writing builds the full text, makes
 * the folder and then replaces the file in one step. Failures are thrown as catalogue errors that
 * carry the table's path, so a caller sees which table is concerned whichever step failed.
 */
#include "security/trust_table_file.h"

#include "common/text.h"
#include "platform/directory.h"
#include "serialization/db/store_files.h"

#include <vector>

namespace SecurityManagement {
namespace Detail {

namespace {

// Far above any table the agent writes (a few hundred bytes per entry).
const size_t kMaxTableFile = 16u << 20;

const uint32_t kTextNoFileSystem = 763;
const uint32_t kTextSaveFailed = 801;
const uint32_t kTextDamaged = 924;
const uint32_t kTextNoRoot = 925;

// The values are kept apart by step, so that an error tells where it arose; a new throw needs its
// own.
enum : uint64_t {
    kSiteRead = 0x00CD010100000001ull,
    kSiteParse = 0x00CD010100000002ull,
    kSiteRoot = 0x00CD010100000003ull,
    kSiteWriteText = 0x00CD010100000004ull,
    kSiteWrite = 0x00CD010100000005ull,
    kSiteFolder = 0x00CD010100000006ull,
};

void SplitPath(const std::string& path, std::string& folder, std::string& name)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
        return;
    }
    // "/a.sdb" gives "/" and "a.sdb", where a plain cut at the slash would leave an empty folder
    // name.
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
}

}  // namespace

bool ReadTableDocument(const std::u16string& path, const char* rootName, std::unique_ptr<xml_parser::tag>& root)
{
    std::vector<uint8_t> bytes;
    try {
        if (!DB::Detail::ReadWholeFile(Common::WideToUtf8(path), bytes, kMaxTableFile))
            return false;
    } catch (const Common::Error& e) {
        Common::Error failure = Common::Error::FromCatalogue(kSiteRead, SecurityError::kFileSystem, kTextNoFileSystem);
        failure.SetParameter("path", path);
        throw failure.SetCause(e);
    }
    std::unique_ptr<xml_parser::tag> document;
    xml_parser::parse_error why;
    if (!xml_parser::parse(document, bytes.data(), bytes.size(), &why) || !document) {
        Common::Error failure = Common::Error::FromCatalogue(kSiteParse, SecurityError::kDamagedTable, kTextDamaged);
        failure.SetParameter("path", path);
        throw failure.SetCause(why.to_error(kSiteParse));
    }
    if (document->name() != rootName) {
        Common::Error failure = Common::Error::FromCatalogue(kSiteRoot, SecurityError::kDamagedTable, kTextNoRoot);
        throw failure.SetParameter("path", path);
    }
    // Handed over last: on a false return or an error the caller's tree is as it was.
    root = std::move(document);
    return true;
}

void WriteTableDocument(const std::u16string& path, const xml_parser::tag& root)
{
    auto saveFailure = [&path](uint64_t site, const Common::Error& cause) {
        Common::Error failure = Common::Error::FromCatalogue(site, SecurityError::kSaveTable, kTextSaveFailed);
        failure.SetParameter("path", path);
        // The path is set in any case, but a cause that is no failure is left out of the chain.
        if (cause.IsFailure())
            failure.SetCause(cause);
        return failure;
    };
    std::string text;
    Common::Error e = xml_parser::write(root, text, xml_parser::write_indent | xml_parser::write_bom);
    // The text is complete before the disk is touched, so a tree that cannot be turned into text
    // leaves the table file as it was.
    if (e.IsFailure())
        throw saveFailure(kSiteWriteText, e);
    std::string folder, name;
    SplitPath(Common::WideToUtf8(path), folder, name);
    if (!Platform::CreateDirectories(folder))
        throw saveFailure(kSiteFolder, Common::Error(kSiteFolder, 0x40004, "the table's folder cannot be made"));
    try {
        DB::Detail::WriteFileAtomically(folder, name, text.data(), text.size());
    } catch (const Common::Error& cause) {
        throw saveFailure(kSiteWrite, cause);
    }
}

}  // namespace Detail
}  // namespace SecurityManagement
