#include "processor/registry.h"

#include "common/bytes.h"
#include "platform/registry_store.h"
#include "platform/system_error.h"

#include <string>
#include <vector>

namespace Processor {

namespace {

namespace Store = Platform::Registry;

Variant Decode(uint32_t type, const std::vector<uint8_t>& data)
{
    if (data.empty())
        return Variant();
    switch (type) {
    case Store::kSz:
    case Store::kExpandSz: {
        std::u16string text = Common::GetUtf16(data.data(), data.size());
        size_t zero = text.find(u'\0');
        return Variant(String(zero == std::u16string::npos ? text : text.substr(0, zero)));
    }
    case Store::kMultiSz: {
        std::u16string text = Common::GetUtf16(data.data(), data.size());
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        return Variant(String(text));
    }
    case Store::kDword:
        if (data.size() == 4)
            return Variant(Common::GetU32(data.data()));
        break;
    case Store::kQword:
        if (data.size() == 8)
            return Variant(Common::GetU64(data.data()));
        break;
    default:
        break;
    }
    return Variant(Binary::Create(data.data(), data.size()));
}

class ValueImpl : public RegistryValue {
public:
    ValueImpl(const Store::Key& key, const std::u16string& name) : m_key(key), m_name(name) {}

    QueryResult QueryInterface(uint32_t number) override { return QueryFor<RegistryValue>(this, number); }
    String GetName() const override { return String(m_name); }
    Variant Read() const override
    {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (Store::QueryValue(m_key, m_name, &type, &data) != Platform::kErrorSuccess)
            return Variant();
        return Decode(type, data);
    }

private:
    Store::Key m_key;
    std::u16string m_name;
};

class KeyImpl : public RegistryKey {
public:
    explicit KeyImpl(const Store::Key& key) : m_key(key) {}

    QueryResult QueryInterface(uint32_t number) override { return QueryFor<RegistryKey>(this, number); }
    String GetPath() const override { return String(m_key.Path()); }

    AutoRef<RegistryValue> GetValue(const String& name) override
    {
        std::u16string n = name.ToWide();
        if (Store::QueryValue(m_key, n, nullptr, nullptr) != Platform::kErrorSuccess)
            return AutoRef<RegistryValue>();
        return Create<ValueImpl>(m_key, n);
    }

    AutoRef<RegistryKey> GetSubkey(const String& name) override
    {
        Store::Key sub;
        if (name.IsEmpty() || Store::OpenKey(m_key, name.ToWide(), m_key.IsWritable(), sub) != Platform::kErrorSuccess)
            return AutoRef<RegistryKey>();
        return Create<KeyImpl>(sub);
    }

    std::unique_ptr<InterfaceIterator> CreateValueIterator() override
    {
        std::vector<AutoRef<Interface>> values;
        std::u16string name;
        for (uint32_t i = 0; Store::EnumValue(m_key, i, name) == Platform::kErrorSuccess; ++i)
            values.push_back(AutoRef<Interface>(Create<ValueImpl>(m_key, name)));
        return std::unique_ptr<InterfaceIterator>(new ListIterator(std::move(values)));
    }

private:
    Store::Key m_key;
};

}  // namespace

AutoRef<RegistryKey> OpenRegistryKey(uint32_t root, const String& path, bool openExisting, uint32_t mode)
{
    const bool writable = (mode & (kKeySetValue | kKeyCreateSubKey)) != 0;
    Store::Key base, key;
    uint32_t err = Store::OpenRoot(root, writable || !openExisting, base);
    if (err == Platform::kErrorSuccess) {
        if (openExisting) {
            err = Store::OpenKey(base, path.ToWide(), writable, key);
        } else {
            err = Store::CreateKey(base, path.ToWide(), key);
            Store::Key reopened;
            if (err == Platform::kErrorSuccess && !writable &&
                (err = Store::OpenKey(base, path.ToWide(), false, reopened)) == Platform::kErrorSuccess)
                key = reopened;
        }
    }
    if (err != Platform::kErrorSuccess)
        return AutoRef<RegistryKey>();
    return Create<KeyImpl>(key);
}

}  // namespace Processor
