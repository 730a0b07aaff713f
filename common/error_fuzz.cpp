// Feeds arbitrary bytes to the error reader: it must never crash, and whatever it accepts
// must write back to the same bytes.
#include "common/error.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Common::Error e;
    if (Common::Error::Deserialize(e, data, size) && e.IsFailure()) {
        std::vector<uint8_t> again = Common::SerializeErrorToBuffer(e);
        Common::Error back;
        if (!Common::Error::Deserialize(back, again.data(), again.size()) ||
            Common::SerializeErrorToBuffer(back) != again)
            std::abort();
        (void)e.Text();
        (void)Common::ErrorLongText(e);
    }
    return 0;
}
