// Fuzzes the location recognizer through both location classes. The first byte chooses how
// the rest becomes text: even, one code unit per byte; odd, UTF-16LE.
//
// What must hold for every text that parses: a Uri reads back as the same text, and a
// UriComponents record composes into a text that parses into the same parts and composes
// into the same text again.
#include "fs/uri/uri.h"
#include "fs/uri/uri_components.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckUri(const std::u16string& text)
{
    try {
        Network::Uri uri(text);
        Check(uri.ToString() == text);
        Check(uri.GetFullText() == text);
        Check(uri.Clone()->GetFullText() == text);
        try {
            Network::Uri::Create(text);
            Check(uri.IsLocalPathText() || uri.HasAuthority());
        } catch (const Common::Error& e) {
            Check(e.Code() == Network::UriError::kUnusable && !uri.HasAuthority());
        }
        uri.DropFragment();
        Check(uri.GetFragment().empty());
        Network::SplitQuery(uri.GetQuery());
        std::u16string path;
        Network::LocationToFilePath(uri, path);
    } catch (const Common::Error& e) {
        Check(e.Code() == Network::UriError::kMalformed);
    }
}

void CheckComponents(const std::u16string& text)
{
    std::u16string composed;
    Network::UriComponents first(u"x");
    try {
        first = Network::UriComponents(text);
    } catch (const Common::Error& e) {
        Check(e.Code() == Network::UriError::kMalformed);
        return;
    }
    try {
        composed = first.ToString();
    } catch (const Common::Error& e) {
        Check(e.Code() == Network::UriError::kHostlessDoubleSlash);
        return;
    }
    Network::UriComponents second(composed);
    Check(second.GetScheme() == first.GetScheme());
    Check(second.GetHost() == first.GetHost());
    Check(second.GetPath() == first.GetPath());
    Check(second.GetQuery() == first.GetQuery());
    Check(second.GetFragment() == first.GetFragment());
    if (!first.GetHost().empty()) {
        Check(second.GetUserInfo() == first.GetUserInfo());
        Check(second.GetPort() == first.GetPort());
    }
    Check(second.ToString() == composed);
    // A changed record checks its composed text by parsing it again.
    second.SetPath(second.GetPath());
    try {
        Check(second.ToString() == composed);
    } catch (const Common::Error&) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    std::u16string text;
    if (data[0] % 2 == 0) {
        for (size_t i = 1; i < size; ++i)
            text += static_cast<char16_t>(data[i]);
    } else {
        for (size_t i = 1; i + 1 < size; i += 2)
            text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    CheckUri(text);
    CheckComponents(text);
    return 0;
}
