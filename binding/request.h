#pragma once
// Client requests: one object per remote call. It holds the method descriptor, the call's
// named properties and its arguments, turns itself into a request message and reads the
// method's result and out-arguments back from the reply.
//
// A request made on a thread that has an operational context carries that context's
// parameters as properties (through the hook that the service host installs).
#include "binding/argument.h"
#include "binding/call_packet.h"
#include "binding/method_descriptor.h"
#include "binding/properties_block.h"
#include "binding/routine.h"
#include "common/error.h"
#include "connectivity/communication/reply_message.h"
#include "connectivity/communication/request_message.h"
#include "serialization/serializer.h"

#include <boost/function.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Binding {

class Request {
public:
    // Inserts or replaces a property.
    virtual void SetProperty(const std::string& name, const std::u16string& value) = 0;
    // The request message of the call, owned by the request; valid until the next call of
    // GetMessage or the request's end.
    virtual Communication::RequestMessage& GetMessage() = 0;
    // Reads the result and the out-arguments from a reply; every failure of the reading
    // becomes the result.
    virtual void ReadReply(Common::Error& result, Communication::ReplyMessage& reply) = 0;
    // All ones while no version is selected.
    virtual uint64_t GetSelectedVersion() const = 0;
    // The range rule of the method descriptor: throws 0xAD0017 outside [lowest, highest].
    virtual void SetSelectedVersion(uint64_t version) = 0;
    virtual uint64_t GetHighestVersion() const = 0;
    virtual uint64_t GetLowestVersion() const = 0;
    virtual uint32_t GetComponentId() const = 0;
    virtual ~Request() = default;
};

// Fills the parameters of the calling thread's operational context and returns true, or
// returns false when the thread has none. Installed once by the service host; a hook that
// throws a Common::Error is logged at level 1 and counts as no context.
typedef boost::function<bool(Core::ParametersMap& parameters)> OperationalContextHook;
void SetOperationalContextHook(const OperationalContextHook& hook);

namespace Detail {

// The property that tells the serving side not to log the call's failure, and its value.
extern const char kServerErrorLogProperty[];  // "{FD575C6D-AA49-4e13-A969-5D3B0FAE2C7C}"

// The base of every request with arguments.
class RequestBase : public Request {
public:
    explicit RequestBase(const MethodDescriptor& descriptor);

    void SetProperty(const std::string& name, const std::u16string& value) override;
    Communication::RequestMessage& GetMessage() override;
    void ReadReply(Common::Error& result, Communication::ReplyMessage& reply) override;
    uint64_t GetSelectedVersion() const override { return m_descriptor.SelectedVersion; }
    void SetSelectedVersion(uint64_t version) override { Detail::SetSelectedVersion(m_descriptor, version); }
    uint64_t GetHighestVersion() const override { return m_descriptor.HighestVersion; }
    uint64_t GetLowestVersion() const override { return m_descriptor.LowestVersion; }
    uint32_t GetComponentId() const override { return m_descriptor.ComponentId; }

    const MethodDescriptor& Descriptor() const { return m_descriptor; }
    const ParametersMap& Properties() const { return m_properties; }

protected:
    // Writes every argument whose mode includes the request, in parameter order.
    virtual void WriteArguments(Serialization::Serializer& serializer) = 0;
    // Reads back every out-argument whose mode includes the reply and stores it through
    // its target.
    virtual void ReadResults(Serialization::Deserializer& deserializer) = 0;

private:
    MethodDescriptor m_descriptor;
    ParametersMap m_properties;
    std::unique_ptr<Communication::RequestMessage> m_message;
};

// One argument of a request. A by-value or const-reference parameter (an in-argument)
// keeps its own value: a copy of the caller's, or the caller's moved in when it is a
// temporary. A non-const reference parameter (an out-argument) keeps a copy of the
// caller's variable, taken now, which is sent (a request may be kept and sent later), and
// the variable itself, where the value read back is stored (and into the copy, which a
// later message sends). The caller's variables must outlive the request.
template <class P, bool Out = IsOutParameter<P>::value>
struct RequestArgument;

// An out-argument of a caller that makes the message at once and leaves its variable alone
// until the call has ended, as a caller that waits for its reply does: the request keeps
// only the variable, is written from it as it stands when the message is made, and stores
// the value read back in it. A large value (the bytes of a call) then goes into the
// request with no copy of the caller's data. As the parameter type:
//   MakeRequest<CallersVariable<std::vector<uint8_t>>>(descriptor, {data, "data", 0})
template <class T>
struct CallersVariable {};

template <class P>
struct RequestArgument<P, false> {
    typedef typename std::decay<P>::type Type;
    RequestArgument(const Type& value, const std::string& name, ArgumentMode mode)
        : Value(value), Name(name), Mode(mode)
    {
    }
    RequestArgument(Type&& value, const std::string& name, ArgumentMode mode)
        : Value(std::move(value)), Name(name), Mode(mode)
    {
    }
    const Type& Sent() const { return Value; }
    Type Value;
    std::string Name;
    ArgumentMode Mode;
};

template <class P>
struct RequestArgument<P, true> {
    typedef typename std::remove_reference<P>::type Type;
    RequestArgument(Type& target, const std::string& name, ArgumentMode mode)
        : Value(target), Target(&target), Name(name), Mode(mode)
    {
    }
    const Type& Sent() const { return Value; }
    Type Value;
    Type* Target;
    std::string Name;
    ArgumentMode Mode;
};

template <class T>
struct RequestArgument<CallersVariable<T>, false> {
    typedef T Type;
    RequestArgument(Type& target, const std::string& name, ArgumentMode mode) : Target(&target), Name(name), Mode(mode)
    {
    }
    const Type& Sent() const { return *Target; }
    Type* Target;
    std::string Name;
    ArgumentMode Mode;
};

// The request of one method signature, for example RequestImpl<uint32_t, uint32_t&>.
template <class... P>
class RequestImpl : public RequestBase {
public:
    RequestImpl(const MethodDescriptor& descriptor, RequestArgument<P>&&... arguments)
        : RequestBase(descriptor), m_arguments(std::move(arguments)...)
    {
    }

protected:
    void WriteArguments(Serialization::Serializer& s) override { Write(s, std::index_sequence_for<P...>()); }
    void ReadResults(Serialization::Deserializer& d) override { Read(d, std::index_sequence_for<P...>()); }

private:
    template <size_t... K>
    void Write(Serialization::Serializer& s, std::index_sequence<K...>)
    {
        (void)s;
        (void)std::initializer_list<int>{(WriteOne(s, std::get<K>(m_arguments)), 0)...};
    }
    template <class A>
    static void WriteOne(Serialization::Serializer& s, const A& a)
    {
        if (IsRequestMode(a.Mode))
            WriteArgument(s, a.Sent(), a.Name, a.Mode);
    }
    template <size_t... K>
    void Read(Serialization::Deserializer& d, std::index_sequence<K...>)
    {
        (void)d;
        (void)std::initializer_list<int>{(ReadOne(d, std::get<K>(m_arguments)), 0)...};
    }
    template <class Q>
    static void ReadOne(Serialization::Deserializer&, RequestArgument<Q, false>&)
    {
    }
    template <class Q>
    static void ReadOne(Serialization::Deserializer& d, RequestArgument<Q, true>& a)
    {
        if (IsReplyMode(a.Mode) && ReadArgument(d, a.Value, a.Name, a.Mode))
            *a.Target = a.Value;
    }
    template <class T>
    static void ReadOne(Serialization::Deserializer& d, RequestArgument<CallersVariable<T>, false>& a)
    {
        if (!IsReplyMode(a.Mode))
            return;
        if constexpr (ReadsInPlace<T>::value) {
            // A record read in place that fails half-way keeps what it read, which the
            // caller's variable must not see: it is read into a copy, stored once whole.
            T read(*a.Target);
            if (ReadArgument(d, read, a.Name, a.Mode))
                *a.Target = std::move(read);
        } else {
            // Every other reader stores only a value read whole.
            ReadArgument(d, *a.Target, a.Name, a.Mode);
        }
    }

    std::tuple<RequestArgument<P>...> m_arguments;
};

// The request a proxy submits:
//   MakeRequest<uint32_t, uint32_t&>(descriptor, {type, "type", 0}, {queue, "result", 0})
template <class... P>
std::unique_ptr<Request> MakeRequest(const MethodDescriptor& descriptor, RequestArgument<P>... arguments)
{
    return std::unique_ptr<Request>(new RequestImpl<P...>(descriptor, std::move(arguments)...));
}

// Reads only the "result" of a reply, with base version 0; failures become the result.
void ReadReplyResult(Common::Error& result, Communication::ReplyMessage& reply, const MethodDescriptor& descriptor);

// The request's whole descriptor, and the properties and parameters of its message.
void CaptureRequest(RequestBase& request, MethodDescriptor& descriptor, ParametersMap& properties,
                    std::unique_ptr<ParametersPacket>& parameters);

// Sets the property that keeps the serving side from logging the call's failure.
void DisableServerErrorLog(Request& request);
// False exactly when that property holds "1".
bool IsServerErrorLogEnabled(const ParametersMap& properties);

}  // namespace Detail
}  // namespace Binding
