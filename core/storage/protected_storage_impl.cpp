#include "core/storage/protected_storage_impl.h"

#include "common/event.h"
#include "common/protected_data.h"
#include "common/resource.h"
#include "common/sync.h"
#include "common/thread.h"
#include "common/trace.h"

#include <boost/bind/bind.hpp>

#include <atomic>
#include <exception>
#include <utility>
#include <vector>

namespace Core {

namespace Detail {

namespace {

const uint64_t kSiteNotRunning = 0x00B9014000000001ull;
const uint64_t kSiteNoStore = 0x00B9014000000002ull;
const uint64_t kSiteNoOwner = 0x00B9014000000003ull;
const uint64_t kSiteNoSuffix = 0x00B9014000000004ull;
const uint64_t kSiteForeignRecord = 0x00B9014000000005ull;
const uint64_t kSiteUnexpected = 0x00B9014000000006ull;

const uint32_t kWorkerCheckMs = 200;

// What the storage's thread is asked to do.
enum RequestKind : uint32_t {
    kEnumerateGeneric = 1,
    kCreateGeneric = 2,
    kDeleteGeneric = 3,
    kGetPersist = 4,
    kSetPersist = 5,
    kGetSecret = 6,
    kSetSecret = 7,
    kEnumeratorNext = 8,
    kEnumeratorCurrent = 9,
};

}  // namespace

// One request, its arguments and its results; it lives on the asking thread's stack while
// the storage's thread performs it.
struct StorageRequest {
    explicit StorageRequest(uint32_t requestKind) : kind(requestKind) {}
    ~StorageRequest() { Common::WipeBytes(secret); }

    uint32_t kind;
    std::u16string target;
    Credentials::Generic* record = nullptr;
    std::unique_ptr<Credentials::Generic> deleted;
    Credentials::GenericEnumerator* enumerator = nullptr;
    uint32_t persist = 0;
    std::vector<uint8_t> secret;

    std::unique_ptr<Credentials::GenericEnumerator> producedEnumerator;
    std::unique_ptr<Credentials::Generic> producedRecord;
    bool next = false;
    Common::Error result;
};

// The storage's thread and the store it alone uses. Callers are admitted one at a time; each
// posts its request, wakes the thread and waits until the thread has performed it.
class ProtectedStorageThread {
public:
    explicit ProtectedStorageThread(std::unique_ptr<Credentials::Storage> storage) : m_storage(std::move(storage)) {}
    ~ProtectedStorageThread() { Stop(); }
    ProtectedStorageThread(const ProtectedStorageThread&) = delete;
    ProtectedStorageThread& operator=(const ProtectedStorageThread&) = delete;

    void Start(ComponentManagement::ComponentManager* owner)
    {
        Common::CriticalSectionGuard guard(m_callers);
        if (owner)
            m_owner = owner;
        if (m_worker)
            return;
        m_stop = false;
        m_worker.reset(new Common::Thread(boost::bind(&ProtectedStorageThread::Run, this)));
    }

    void Stop()
    {
        Common::CriticalSectionGuard guard(m_callers);
        if (!m_worker)
            return;
        m_stop = true;
        m_posted.Set();
        try {
            m_worker->Wait();
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kDebug, e);
        }
        m_worker.reset();
    }

    // Performs the request on the storage's thread. With a name, the request's target is
    // the name, "." and the suffix.
    Common::Error Post(StorageRequest& request, const std::u16string* name)
    {
        Common::CriticalSectionGuard guard(m_callers);
        if (!m_worker)
            return Common::Error(kSiteNotRunning, ProtectedStorageErrorCode::kUnavailable,
                                 "the protected storage is not running");
        if (!m_storage)
            return Common::Error(kSiteNoStore, ProtectedStorageErrorCode::kUnavailable,
                                 "no credential store is installed");
        if (name) {
            Common::Error e = TakeSuffix();
            if (e.IsFailure())
                return e;
            request.target = *name + u"." + m_suffix;
        }
        m_request = &request;
        m_posted.Set();
        // A thread that could not take on its creator's identity never runs its loop.
        while (!m_done.TimedWait(kWorkerCheckMs)) {
            if (m_worker->TimedWait(0)) {
                m_request = nullptr;
                return Common::Error(kSiteNotRunning, ProtectedStorageErrorCode::kUnavailable,
                                     "the protected storage's thread has ended");
            }
        }
        m_request = nullptr;
        return request.result;
    }

private:
    Common::Error TakeSuffix()
    {
        if (!m_suffix.empty())
            return Common::Error::NoError();
        Common::Error e;
        if (!m_owner)
            e = Common::Error(kSiteNoOwner, ProtectedStorageErrorCode::kNoOwner,
                              "the protected storage has no owner yet to name its credentials after");
        else
            m_suffix = Common::Resource::ComponentsBehavior();
        if (e.IsSuccess() && m_suffix.empty())
            e = Common::Error(kSiteNoSuffix, ProtectedStorageErrorCode::kNoOwner,
                              "the module names no components behaviour to name the credentials after");
        if (e.IsFailure())
            Common::Trace::LogError(Common::Trace::kDebug, e);
        return e;
    }

    void Run()
    {
        for (;;) {
            m_posted.Wait();
            if (m_stop)
                return;
            StorageRequest& request = *m_request;
            request.result = Common::Error::NoError();
            try {
                Perform(request);
            } catch (const Common::Error& e) {
                request.result = e;
            } catch (const std::exception& e) {
                request.result = Common::Error(kSiteUnexpected, ProtectedStorageErrorCode::kUnavailable, e.what());
            } catch (...) {
                request.result = Common::Error(kSiteUnexpected, ProtectedStorageErrorCode::kUnavailable,
                                               "the credential store failed");
            }
            m_done.Set();
        }
    }

    void Perform(StorageRequest& r)
    {
        switch (r.kind) {
        case kEnumerateGeneric: r.producedEnumerator = m_storage->EnumerateGeneric(r.target); break;
        case kCreateGeneric: r.producedRecord = m_storage->CreateGeneric(r.target); break;
        case kDeleteGeneric: m_storage->Delete(std::move(r.deleted)); break;
        case kGetPersist: r.persist = r.record->GetPersist(); break;
        case kSetPersist: r.record->SetPersist(r.persist); break;
        case kGetSecret: r.record->GetSecret(r.secret); break;
        case kSetSecret: r.record->SetSecret(r.secret); break;
        case kEnumeratorNext: r.next = r.enumerator->Next(); break;
        case kEnumeratorCurrent: r.producedRecord = r.enumerator->Current(); break;
        default: break;
        }
    }

    Common::CriticalSection m_callers;
    Common::Event m_posted{false, false};
    Common::Event m_done{false, false};
    std::atomic<bool> m_stop{false};
    StorageRequest* m_request = nullptr;
    std::unique_ptr<Common::Thread> m_worker;
    std::unique_ptr<Credentials::Storage> m_storage;
    ComponentManagement::ComponentManager* m_owner = nullptr;
    std::u16string m_suffix;
};

}  // namespace Detail

namespace {

using Detail::StorageRequest;
typedef boost::shared_ptr<Detail::ProtectedStorageThread> ThreadPtr;

void ThrowOnFailure(const Common::Error& e)
{
    if (e.IsFailure())
        throw e;
}

// A record of the store whose operations run on the storage's thread.
class ProtectedGenericImpl : public Credentials::Generic {
public:
    ProtectedGenericImpl(std::unique_ptr<Credentials::Generic> record, const ThreadPtr& thread)
        : m_record(std::move(record)), m_thread(thread)
    {
    }

    std::u16string TargetName() const override { return m_record->TargetName(); }

    uint32_t GetPersist() override
    {
        StorageRequest r(Detail::kGetPersist);
        r.record = m_record.get();
        ThrowOnFailure(m_thread->Post(r, nullptr));
        return r.persist;
    }
    void SetPersist(uint32_t persist) override
    {
        StorageRequest r(Detail::kSetPersist);
        r.record = m_record.get();
        r.persist = persist;
        ThrowOnFailure(m_thread->Post(r, nullptr));
    }
    void GetSecret(std::vector<uint8_t>& secret) override
    {
        StorageRequest r(Detail::kGetSecret);
        r.record = m_record.get();
        ThrowOnFailure(m_thread->Post(r, nullptr));
        Common::WipeBytes(secret);
        secret.swap(r.secret);
    }
    void SetSecret(const std::vector<uint8_t>& secret) override
    {
        StorageRequest r(Detail::kSetSecret);
        r.record = m_record.get();
        r.secret = secret;
        ThrowOnFailure(m_thread->Post(r, nullptr));
    }

    const ThreadPtr& Thread() const { return m_thread; }
    std::unique_ptr<Credentials::Generic> Release() { return std::move(m_record); }

private:
    std::unique_ptr<Credentials::Generic> m_record;
    ThreadPtr m_thread;
};

class ProtectedGenericEnumeratorImpl : public Credentials::GenericEnumerator {
public:
    ProtectedGenericEnumeratorImpl(std::unique_ptr<Credentials::GenericEnumerator> enumerator,
                                   const ThreadPtr& thread)
        : m_enumerator(std::move(enumerator)), m_thread(thread)
    {
    }

    bool Next() override
    {
        StorageRequest r(Detail::kEnumeratorNext);
        r.enumerator = m_enumerator.get();
        ThrowOnFailure(m_thread->Post(r, nullptr));
        return r.next;
    }
    std::unique_ptr<Credentials::Generic> Current() override
    {
        StorageRequest r(Detail::kEnumeratorCurrent);
        r.enumerator = m_enumerator.get();
        ThrowOnFailure(m_thread->Post(r, nullptr));
        if (!r.producedRecord)
            return nullptr;
        return std::unique_ptr<Credentials::Generic>(new ProtectedGenericImpl(std::move(r.producedRecord), m_thread));
    }

private:
    std::unique_ptr<Credentials::GenericEnumerator> m_enumerator;
    ThreadPtr m_thread;
};

}  // namespace

ProtectedStorageImpl::ProtectedStorageImpl() : ProtectedStorageImpl(CreateCredentialStorage()) {}

ProtectedStorageImpl::ProtectedStorageImpl(std::unique_ptr<Credentials::Storage> storage)
    : m_thread(new Detail::ProtectedStorageThread(std::move(storage)))
{
}

ProtectedStorageImpl::~ProtectedStorageImpl() { m_thread->Stop(); }

void ProtectedStorageImpl::Initialize(ComponentManagement::ComponentManager* manager) { m_thread->Start(manager); }

void ProtectedStorageImpl::Deinitialize() { m_thread->Stop(); }

void ProtectedStorageImpl::EnumerateGeneric(Common::Error& error, const std::u16string& name,
                                            std::unique_ptr<Credentials::GenericEnumerator>& enumerator)
{
    StorageRequest r(Detail::kEnumerateGeneric);
    error = m_thread->Post(r, &name);
    if (error.IsSuccess() && r.producedEnumerator)
        enumerator.reset(new ProtectedGenericEnumeratorImpl(std::move(r.producedEnumerator), m_thread));
}

void ProtectedStorageImpl::CreateGeneric(Common::Error& error, const std::u16string& name,
                                         std::unique_ptr<Credentials::Generic>& record)
{
    StorageRequest r(Detail::kCreateGeneric);
    error = m_thread->Post(r, &name);
    if (error.IsSuccess() && r.producedRecord)
        record.reset(new ProtectedGenericImpl(std::move(r.producedRecord), m_thread));
}

void ProtectedStorageImpl::Delete(Common::Error& error, std::unique_ptr<Credentials::Generic> record)
{
    // Only records handed out here carry a name with this storage's suffix; any other could
    // name another owner's credential.
    auto* wrapper = dynamic_cast<ProtectedGenericImpl*>(record.get());
    if (!wrapper || wrapper->Thread() != m_thread) {
        error = Common::Error(Detail::kSiteForeignRecord, ProtectedStorageErrorCode::kUnavailable,
                              "the record was not obtained from this protected storage");
        return;
    }
    StorageRequest r(Detail::kDeleteGeneric);
    r.deleted = wrapper->Release();
    error = m_thread->Post(r, nullptr);
}

std::unique_ptr<ComponentManagement::Component> CreateProtectedStorage()
{
    std::unique_ptr<ProtectedStorageImpl> storage(new ProtectedStorageImpl);
    storage->Register<ProtectedStorage>(storage.get());
    storage->Initialize(nullptr);
    return std::unique_ptr<ComponentManagement::Component>(storage.release());
}

}  // namespace Core
