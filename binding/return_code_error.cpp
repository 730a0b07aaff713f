#include "binding/return_code_error.h"

#include <new>

namespace Binding {

const char kIsReturnCodeParameter[] = "IsReturnCode";

namespace {
template <class Text>
void Make(Common::Error& out, uint64_t site, uint32_t code, const Text& text)
{
    if (code == 0) {
        out = Common::Error::NoError();
        return;
    }
    try {
        Common::Error e(site, code, text);
        e.SetParameter(kIsReturnCodeParameter, int64_t(1));
        out = e;
    } catch (const std::bad_alloc&) {
        out = Common::Error::OutOfMemory();
    }
}
}  // namespace

void MakeReturnCodeError(Common::Error& out, uint64_t site, uint32_t code, const char16_t* text)
{
    Make(out, site, code, text);
}

void MakeReturnCodeError(Common::Error& out, uint64_t site, uint32_t code, const std::u16string& text)
{
    Make(out, site, code, text);
}

bool IsReturnCode(const Common::Error& error)
{
    if (error.IsSuccess())
        return false;
    int64_t flag = 0;
    return error.GetIntParameter(kIsReturnCodeParameter, flag) && flag == 1;
}

}  // namespace Binding
