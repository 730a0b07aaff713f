#include "binding/routine.h"

#include "binding/binding_error.h"
#include "binding/call_packet.h"
#include "binding/method_descriptor.h"
#include "common/trace.h"
#include "connectivity/packet.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <atomic>
#include <exception>
#include <limits>

namespace Binding {
namespace Detail {

namespace {

enum : uint64_t {
    kSiteRoutineException = 0x00AD010500000001ull,
    kSiteRoutineForeignException = 0x00AD010500000002ull,
    kSiteRoutineForeignCause = 0x00AD010500000003ull,
    kSiteRoutineSerialize = 0x00AD010500000004ull,
    kSiteRoutineSerializeForeign = 0x00AD010500000005ull,
    kSiteBodyTooLarge = 0x00AD010500000006ull,
};

std::atomic<RoutineCreatedHook> g_createdHook{nullptr};
std::atomic<RoutineRunHook> g_runHook{nullptr};

Common::Error Wrap(uint64_t site, uint32_t code, uint32_t text, const Common::Error& cause)
{
    Common::Error e = Common::Error::FromCatalogue(site, code, text);
    e.SetCause(cause);
    return e;
}

// The cause recorded for an exception that is not a Common::Error.
Common::Error ForeignCause(const std::exception* e)
{
    std::string text = "The routine threw an exception that is not an error record";
    if (e) {
        text += ": ";
        text += e->what();
    }
    return Common::Error(kSiteRoutineForeignCause, ErrorCode::kGeneral, text.c_str());
}

// The exception being handled (call only inside a catch block) as the cause of an error
// with `code` and `text`, raised at `site` for a Common::Error and at `foreignSite` for
// anything else.
Common::Error WrapCaught(uint64_t site, uint64_t foreignSite, uint32_t code, uint32_t text)
{
    try {
        throw;
    } catch (const Common::Error& e) {
        return Wrap(site, code, text, e);
    } catch (const std::exception& e) {
        return Wrap(foreignSite, code, text, ForeignCause(&e));
    } catch (...) {
        return Wrap(foreignSite, code, text, ForeignCause(nullptr));
    }
}

}  // namespace

Common::Error CaughtRoutineFailure()
{
    return WrapCaught(kSiteRoutineException, kSiteRoutineForeignException, ErrorCode::kRoutineException,
                      ErrorCode::kTextRoutineException);
}

bool RunCatching(Core::Routine& routine, Common::Error& result)
{
    try {
        routine.Run(result);
    } catch (const Common::Error& e) {
        result = e;
    } catch (...) {
        result = CaughtRoutineFailure();
        return false;
    }
    return true;
}

RoutineCreatedHook GetRoutineCreatedHook() { return g_createdHook.load(); }
void SetRoutineCreatedHook(RoutineCreatedHook hook) { g_createdHook.store(hook); }
RoutineRunHook GetRoutineRunHook() { return g_runHook.load(); }
void SetRoutineRunHook(RoutineRunHook hook) { g_runHook.store(hook); }

void ThrowUnknownComponentMethod(uint64_t site, uint32_t methodId)
{
    Common::Error e(site, ErrorCode::kUnknownComponentMethod, kTextUnknownComponentMethod);
    e.SetParameter("method", static_cast<int64_t>(methodId));
    throw e;
}

RoutineBase::RoutineBase(const RoutineDescriptor& descriptor, const boost::weak_ptr<Core::CompletionHandler>& handler)
    : m_descriptor(descriptor), m_handler(handler)
{
    if (RoutineCreatedHook hook = GetRoutineCreatedHook())
        hook();
}

void RoutineBase::Run(Common::Error& result)
{
    result = Common::Error();
    try {
        // The hook's scope (the caller's substitution token) lasts exactly as long as the
        // method runs.
        boost::shared_ptr<void> scope;
        bool applied = true;
        if (RoutineRunHook hook = GetRoutineRunHook()) {
            try {
                hook(scope, false);
            } catch (const Common::Error& e) {
                // No method runs with half-applied tokens; the call is answered with why.
                Common::Trace::LogError(Common::Trace::kDebug, e);
                result = e;
                applied = false;
            }
        }
        if (applied)
            Invoke(result);
    } catch (...) {
        result = CaughtRoutineFailure();
    }

    std::vector<uint8_t> reply;
    try {
        std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(kCallPacketFlags);
        const Serialization::FieldInfo field(CallFieldName("reply", m_descriptor.ComponentName, m_descriptor.MethodName));
        Serialization::SerializerFieldScope scope(*s, field);
        s->Write(Serialization::FieldInfo("result"), result);
        if (result.Code() == Common::Error::NoError().Code())
            WriteOutArguments(*s);
        scope.Close();
        reply = s->GetOutput();
    } catch (...) {
        reply.clear();
        result = WrapCaught(kSiteRoutineSerialize, kSiteRoutineSerializeForeign, ErrorCode::kRoutineSerialize,
                            ErrorCode::kTextRoutineSerialize);
    }

    if (boost::shared_ptr<Core::CompletionHandler> handler = m_handler.lock())
        handler->Complete(result, reply.empty() ? nullptr : reply.data(), reply.size());
}

void OpenRequestField(std::unique_ptr<Serialization::Deserializer>& d, const uint8_t* body, uint64_t length,
                      const std::string& componentName, const std::string& methodName, uint64_t interfaceVersion)
{
    if (length > std::numeric_limits<uint32_t>::max())
        throw Common::Error(kSiteBodyTooLarge, ErrorCode::kGeneral, "The call body is too large");
    // The parameters are the last bytes of a received request that anyone reads (the call
    // body's header and properties in front of them are read before the routine is made,
    // and the arguments come from the tree): read in the connection's buffer, they are
    // parsed where they lie instead of in a copy.
    if (uint8_t* writable = Connectivity::WritableDeliveredBytes(body, length))
        d = Serialization::CreateXMLPacketDeserializerInPlace(writable, static_cast<uint32_t>(length), interfaceVersion);
    else
        d = Serialization::CreateXMLPacketDeserializer(body, static_cast<uint32_t>(length), interfaceVersion);
    d->BeginField(Serialization::FieldInfo(CallFieldName("request", componentName, methodName)));
}

void CloseRequestField(Serialization::Deserializer& d, const std::string& componentName, const std::string& methodName)
{
    d.EndField(Serialization::FieldInfo(CallFieldName("request", componentName, methodName)));
}

}  // namespace Detail
}  // namespace Binding
