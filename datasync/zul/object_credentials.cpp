/*
 * Keeps one secret per object in the protected storage, under a name built from the object's GUID.
 * Reading, writing and removing start with the same lookup, which answers null both for an absent
 * credential and for a failed search. Only the prefix and the storage pointer are held here, so
 * each operation asks the storage anew.
 */
#include "datasync/zul/object_credentials.h"

#include "common/resource.h"
#include "common/text.h"
#include "common/trace.h"

namespace ZUL {

namespace {

void LogFailure(const Common::Error& e) { Common::Trace::LogError(Common::Trace::kError, e); }

}  // namespace

const char16_t kObjectCredentialsPrefix[] = u"Vornite_Credentials_";

ObjectCredentials::ObjectCredentials(const std::u16string& prefix, Core::ProtectedStorage* storage)
    : m_prefix(prefix), m_storage(storage)
{
}

std::u16string ObjectCredentials::NameOf(const Common::GUID& id) const
{
    // The behaviour text is fetched at each call, so loading another resource changes which
    // credential the same GUID leads to.
    return m_prefix + Common::Resource::ComponentsBehavior() + u"_" + Common::WidenAscii(Common::GuidToString(id));
}

std::unique_ptr<Credentials::Generic> ObjectCredentials::Find(const Common::GUID& id)
{
    Common::Error error;
    std::unique_ptr<Credentials::GenericEnumerator> found;
    m_storage->EnumerateGeneric(error, NameOf(id), found);
    if (error.IsFailure()) {
        LogFailure(error);
        return nullptr;
    }
    try {
        // The enumerator stands before its first record, so Next has to succeed before Current is
        // asked. Only the first match is used.
        if (!found || !found->Next())
            return nullptr;
        return found->Current();
    } catch (const Common::Error& e) {
        LogFailure(e);
        return nullptr;
    }
}

bool ObjectCredentials::TryRead(const Common::GUID& id, std::vector<uint8_t>& data)
{
    std::unique_ptr<Credentials::Generic> credential = Find(id);
    if (!credential)
        return false;
    try {
        // GetSecret fills a local vector; the swap is reached only when it did not throw.
        std::vector<uint8_t> secret;
        credential->GetSecret(secret);
        data.swap(secret);
        return true;
    } catch (const Common::Error& e) {
        LogFailure(e);
        return false;
    }
}

void ObjectCredentials::Write(const Common::GUID& id, const std::vector<uint8_t>& data)
{
    std::unique_ptr<Credentials::Generic> credential = Find(id);
    try {
        if (!credential) {
            Common::Error error;
            m_storage->CreateGeneric(error, NameOf(id), credential);
            // Both throws stay inside the try, so the handler below logs them once and passes them
            // on.
            if (error.IsFailure())
                throw error;
            if (!credential)
                throw Common::Error(0x00b2014700000001ull, 1, "the protected storage made no credential");
            // Only a new credential gets its persistence here; an existing one has just its secret
            // replaced.
            credential->SetPersist(kPersistLocalMachine);
        }
        credential->SetSecret(data);
    } catch (const Common::Error& e) {
        LogFailure(e);
        throw;
    }
}

bool ObjectCredentials::Remove(const Common::GUID& id)
{
    std::unique_ptr<Credentials::Generic> credential = Find(id);
    if (!credential)
        return false;
    Common::Error error;
    m_storage->Delete(error, std::move(credential));
    if (error.IsFailure()) {
        LogFailure(error);
        return false;
    }
    return true;
}

}  // namespace ZUL
