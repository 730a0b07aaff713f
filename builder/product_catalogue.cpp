/*
 * Reads the builder's registry key and hands back what it holds as text. Both public functions
 * open the key anew on each call, so nothing is cached between calls. The names of the key, of the
 * list value and of the settings come from the resource table, while the subkey's name is fixed
 * here. A key, name or value that is not there ends in an empty or false result, and errors raised
 * below pass through.
 */
#include "builder/product_catalogue.h"

#include "common/registry.h"
#include "common/resource.h"
#include "processor/registry.h"

#include <memory>
#include <string>

namespace Builder {

namespace {

const char kRegistryKeyResource[] = "builder_registry_key";
const char kProductsResource[] = "builder_products";
const char16_t kProductsSubkey[] = u"Products";

// The builder's key, or null when it does not exist (or the resource file does not name it).
Processor::AutoRef<Processor::RegistryKey> OpenBuilderKey()
{
    std::u16string path = Common::Resource::GetString(kRegistryKeyResource);
    if (path.empty())
        return Processor::AutoRef<Processor::RegistryKey>();
    return Processor::OpenRegistryKey(Common::HKEY_LOCAL_MACHINE, Processor::String(path), true,
                                      Processor::kKeyRead);
}

// The text of a value that holds data; false for a value without data.
bool ReadText(Processor::RegistryValue& value, std::u16string& text)
{
    Processor::Variant data = value.Read();
    // Returns before `text` is assigned, so the caller's string is unchanged on false.
    if (data.IsEmpty())
        return false;
    text = data.ToWide();
    return true;
}

// Appends the zero-separated pieces of a multi-string up to the first empty one.
void AppendListed(const std::u16string& text, std::vector<Processor::String>& out)
{
    // For the text "a", 0, "b", 0, 0, "c" the pieces start at 0 and 2; at 4 the search finds a
    // zero at once, so the list ends and "c" is not added.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u'\0', start);
        // A last piece without a closing zero runs to the end of the text; `start` then passes the
        // size and the loop stops.
        if (end == std::u16string::npos)
            end = text.size();
        if (end == start)
            return;
        out.push_back(Processor::String(text.substr(start, end - start)));
        start = end + 1;
    }
}

}  // namespace

std::vector<Processor::String> ReadProductCatalogue()
{
    std::vector<Processor::String> out;
    Processor::AutoRef<Processor::RegistryKey> key = OpenBuilderKey();
    if (!key)
        return out;
    const char16_t* listName = Common::Resource::GetValue(kProductsResource);
    // Without a name for the list value only this step is skipped; the subkey below is still read.
    if (listName) {
        std::u16string text;
        Processor::AutoRef<Processor::RegistryValue> list = key->GetValue(Processor::String(listName));
        if (list && ReadText(*list, text))
            AppendListed(text, out);
    }
    Processor::AutoRef<Processor::RegistryKey> subkey = key->GetSubkey(Processor::String(kProductsSubkey));
    if (!subkey)
        return out;
    std::unique_ptr<Processor::InterfaceIterator> it = subkey->CreateValueIterator();
    for (; it && it->IsValid(); it->Next()) {
        Processor::AutoRef<Processor::RegistryValue> value =
            Processor::Cast<Processor::RegistryValue>(Processor::CurrentItem(*it));
        std::u16string text;
        if (value && ReadText(*value, text))
            out.push_back(Processor::String(text));
    }
    return out;
}

bool ReadBuilderSetting(const char* resourceKey, Processor::String& value)
{
    Processor::AutoRef<Processor::RegistryKey> key = OpenBuilderKey();
    const char16_t* name = Common::Resource::GetValue(resourceKey);
    if (!key || !name)
        return false;
    Processor::AutoRef<Processor::RegistryValue> found = key->GetValue(Processor::String(name));
    std::u16string text;
    if (!found || !ReadText(*found, text))
        return false;
    // Assigned only after every check has passed, which keeps the caller's old value on each false
    // return.
    value = Processor::String(text);
    return true;
}

}  // namespace Builder
