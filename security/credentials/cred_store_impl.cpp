/*
 * Maps the four kinds of credential onto one registry backend, where a kind is only a type number.
 * The public methods each pick an interface, a handle class and a type, and leave the work to
 * shared templates that enumerate, create or delete. Handles are built from a target name alone,
 * so no record data travels in them. Errors thrown by the backend pass through to the caller.
 */
#include "security/credentials/cred_store_impl.h"

#include "security/credentials/cred_api.h"
#include "security/credentials/credential_records.h"

namespace Credentials {

namespace {

// The records of one kind among those the backend's enumerator yields.
template <class Interface, class Record, uint32_t Type>
class EnumeratorImpl : public Enumerator<std::unique_ptr<Interface>> {
public:
    // Takes over the backend's enumerator, which lives as long as this object.
    explicit EnumeratorImpl(std::unique_ptr<CredDataEnumerator> records) : m_records(std::move(records)) {}

    // Skips records of other types, so one call may advance the backend several times; false means
    // that it has run out.
    bool Next() override
    {
        while (m_records->Next()) {
            if (m_records->Current()->type == Type)
                return true;
        }
        return false;
    }
    // Builds a new handle at each call for the record Next stopped at, so Next must have returned
    // true first.
    std::unique_ptr<Interface> Current() override
    {
        boost::shared_ptr<CredData> record = m_records->Current();
        return std::unique_ptr<Interface>(new Record(record->target));
    }

private:
    std::unique_ptr<CredDataEnumerator> m_records;
};

template <class Interface, class Record, uint32_t Type>
std::unique_ptr<Enumerator<std::unique_ptr<Interface>>> EnumerateKind(const std::u16string& filter)
{
    // The backend object is a temporary that ends with this statement, while the enumerator is
    // used long after it.
    std::unique_ptr<CredDataEnumerator> records = CreateCredApi()->Enumerate(filter);
    return std::unique_ptr<Enumerator<std::unique_ptr<Interface>>>(
        new EnumeratorImpl<Interface, Record, Type>(std::move(records)));
}

template <class Interface, class Record, uint32_t Type>
std::unique_ptr<Interface> CreateKind(const std::u16string& target)
{
    // Writes a record with only its type and target set. This comes before the handle is made, so
    // a failed write gives the caller no handle.
    CreateCredApi()->Write(CredData(Type, target));
    return std::unique_ptr<Interface>(new Record(target));
}

template <class Interface>
void DeleteKind(std::unique_ptr<Interface> record, uint32_t type)
{
    // An empty pointer is accepted and deletes nothing.
    if (!record)
        return;
    // The name is copied because the handle is gone by the time the backend needs it.
    const std::u16string target = record->TargetName();
    record.reset();
    CreateCredApi()->Delete(target, type);
}

}  // namespace

std::unique_ptr<GenericEnumerator> CredStoreImpl::EnumerateGeneric(const std::u16string& filter)
{
    // The interface, handle class and type must be the same in the enumerate, create and delete
    // methods of a kind; otherwise records would be written under one type and looked for under
    // another.
    return EnumerateKind<Generic, GenericCredImpl, kGenericType>(filter);
}

std::unique_ptr<DomainPasswordEnumerator> CredStoreImpl::EnumerateDomainPasswords(const std::u16string& filter)
{
    return EnumerateKind<DomainPassword, DomainPasswordCredImpl, kDomainPasswordType>(filter);
}

std::unique_ptr<DomainVisiblePasswordEnumerator> CredStoreImpl::EnumerateDomainVisiblePasswords(
    const std::u16string& filter)
{
    return EnumerateKind<DomainVisiblePassword, DomainVisiblePasswordCredImpl, kDomainVisiblePasswordType>(filter);
}

std::unique_ptr<DomainCertificateEnumerator> CredStoreImpl::EnumerateDomainCertificates(const std::u16string& filter)
{
    return EnumerateKind<DomainCertificate, DomainCertificateCredImpl, kDomainCertificateType>(filter);
}

std::unique_ptr<Generic> CredStoreImpl::CreateGeneric(const std::u16string& target)
{
    return CreateKind<Generic, GenericCredImpl, kGenericType>(target);
}

std::unique_ptr<DomainPassword> CredStoreImpl::CreateDomainPassword(const std::u16string& target)
{
    return CreateKind<DomainPassword, DomainPasswordCredImpl, kDomainPasswordType>(target);
}

std::unique_ptr<DomainVisiblePassword> CredStoreImpl::CreateDomainVisiblePassword(const std::u16string& target)
{
    return CreateKind<DomainVisiblePassword, DomainVisiblePasswordCredImpl, kDomainVisiblePasswordType>(target);
}

std::unique_ptr<DomainCertificate> CredStoreImpl::CreateDomainCertificate(const std::u16string& target)
{
    return CreateKind<DomainCertificate, DomainCertificateCredImpl, kDomainCertificateType>(target);
}

// The overload chosen by the handle's static type supplies the type number, which the handle
// itself is not asked for.
void CredStoreImpl::Delete(std::unique_ptr<DomainCertificate> record)
{
    DeleteKind(std::move(record), kDomainCertificateType);
}

void CredStoreImpl::Delete(std::unique_ptr<DomainVisiblePassword> record)
{
    DeleteKind(std::move(record), kDomainVisiblePasswordType);
}

void CredStoreImpl::Delete(std::unique_ptr<DomainPassword> record)
{
    DeleteKind(std::move(record), kDomainPasswordType);
}

void CredStoreImpl::Delete(std::unique_ptr<Generic> record) { DeleteKind(std::move(record), kGenericType); }

std::unique_ptr<Storage> CreateCredStore() { return std::unique_ptr<Storage>(new CredStoreImpl); }

}  // namespace Credentials
