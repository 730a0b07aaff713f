// Feeds bytes to the readers of stored credential records: as a sealed value (every byte
// of it checked before anything is given out), as a "cred_data" document, and sealed and
// opened again, which must give the same bytes back before the document reader sees them.
#include "common/protected_data.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "security/credentials/cred_data.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A state directory of the fuzzer's own, with a machine key of fixed bytes.
const std::string& StateWithKey()
{
    static CommonTesting::StateDir state("cred-data-fuzz-");
    static const bool keyed = [] {
        const std::string key = Common::MachineKeyPath();
        CommonTesting::WriteFile(key, std::vector<uint8_t>(32, 0x3C));
        return ::chmod(key.c_str(), 0600) == 0;
    }();
    (void)keyed;
    return state.Path();
}

void ReadDocument(const std::vector<uint8_t>& bytes)
{
    Credentials::CredData record;
    std::string why;
    if (Credentials::ReadCredDocument(bytes.data(), bytes.size(), record, why)) {
        std::vector<uint8_t> again;
        Credentials::WriteCredDocument(record, again);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StateWithKey();
    const std::vector<uint8_t> bytes(data, data + size);
    const std::vector<uint8_t> aad = Credentials::RecordAssociatedData(u"a", 1);

    std::vector<uint8_t> plain;
    if (Common::UnprotectData(bytes, aad, plain).IsSuccess())
        ReadDocument(plain);
    ReadDocument(bytes);

    if (size > Credentials::kMaxDocumentSize)
        return 0;
    std::vector<uint8_t> sealed;
    if (Common::ProtectData(bytes, aad, sealed).IsFailure() || sealed.size() != size + Common::kProtectedDataOverhead)
        std::abort();
    if (Common::UnprotectData(sealed, aad, plain).IsFailure() || plain != bytes)
        std::abort();
    sealed[sealed.size() / 2] ^= 1;
    if (Common::UnprotectData(sealed, aad, plain).IsSuccess())
        std::abort();
    return 0;
}
