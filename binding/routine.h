#pragma once
// Server routines: the serving side of one call. A dispatcher asks the component's stub
// for the routine of a method number, over the call's parameters packet; the routine reads
// the arguments, calls the component's method through a member pointer, writes the result
// and the out-arguments into a reply body and hands both to the completion handler.
//
// A method that throws never takes the process down: a Common::Error becomes the result
// 0xAD000F (catalogue text 554) with the thrown error as its cause, anything else the same
// result with a cause that names it. A reply that cannot be written becomes an empty body
// and the result 0xAD0010 (catalogue text 553).
#include "binding/argument.h"
#include "binding/component_info.h"
#include "common/error.h"
#include "serialization/serializer.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Core {

// Receives the outcome of a call: its result and the reply body (null and 0 when there
// is none).
class CompletionHandler {
public:
    virtual void Complete(const Common::Error& result, const uint8_t* body, uint64_t length) = 0;
    virtual ~CompletionHandler() = default;
};

class Routine {
public:
    virtual void Run(Common::Error& result) = 0;
    virtual ~Routine() = default;
};

class ComponentStub {
public:
    virtual const ComponentInfo& GetComponentInfo() = 0;
    // The routine of one call over its parameters packet, under the call's interface
    // version. A method number the component does not have throws Common::Error 0xAD000B
    // "ERROR_UNKNOWN_COMPONENT_METHOD"; arguments that cannot be read throw the reader's
    // error.
    virtual void CreateRoutine(std::unique_ptr<Routine>& routine, uint32_t methodId, const uint8_t* body,
                               uint64_t length, uint64_t interfaceVersion,
                               const boost::weak_ptr<CompletionHandler>& handler) = 0;
    virtual ~ComponentStub() = default;
    // Whether the method may wait or work for long as a rule (a wait for events, a job's
    // work, a program it runs): a server then runs its calls on a thread of their own from
    // the start rather than first where their requests were read. False unless a stub says.
    virtual bool MayBlock(uint32_t methodId)
    {
        (void)methodId;
        return false;
    }
};

}  // namespace Core

namespace Binding {
namespace Detail {

// The process-wide routine hooks, installed once by the component-server start-up.
// The created hook runs at the end of every routine construction; the run hook runs before
// the method with flag false, and the scope it returns is held until the method returns.
typedef void (*RoutineCreatedHook)();
typedef void (*RoutineRunHook)(boost::shared_ptr<void>& scope, bool flag);
RoutineCreatedHook GetRoutineCreatedHook();
void SetRoutineCreatedHook(RoutineCreatedHook hook);
RoutineRunHook GetRoutineRunHook();
void SetRoutineRunHook(RoutineRunHook hook);

// The exception being handled as the result of a routine that threw: 0xAD000F (catalogue
// text 554) with the thrown Common::Error, or an error naming anything else, as its cause.
// Call it only inside a catch block.
Common::Error CaughtRoutineFailure();

// Runs the routine; anything it throws becomes the result (CaughtRoutineFailure for what is
// not a Common::Error). False when it threw something other than a Common::Error.
bool RunCatching(Core::Routine& routine, Common::Error& result);

// Throws Common::Error 0xAD000B "ERROR_UNKNOWN_COMPONENT_METHOD" for a stub's method switch.
[[noreturn]] void ThrowUnknownComponentMethod(uint64_t site, uint32_t methodId);

struct RoutineDescriptor {
    std::string ComponentName;
    std::string MethodName;
    uint64_t InterfaceVersion = 1;
    // The routine reads its arguments without a guard: a missing or unreadable argument
    // throws the deserializer's error out of the routine's construction, and the method is
    // not called. Components whose methods cannot run on defaults choose it.
    bool StrictArguments = false;
};

class RoutineBase : public Core::Routine {
public:
    RoutineBase(const RoutineDescriptor& descriptor, const boost::weak_ptr<Core::CompletionHandler>& handler);
    // Runs the method, builds the reply, hands both to the handler when it still exists,
    // and returns the result. Throws only what the handler throws.
    void Run(Common::Error& result) override;

protected:
    // Calls the component's method with the argument values.
    virtual void Invoke(Common::Error& result) = 0;
    // Writes every out-argument whose mode includes the reply.
    virtual void WriteOutArguments(Serialization::Serializer& serializer) = 0;

    const RoutineDescriptor& Descriptor() const { return m_descriptor; }

private:
    RoutineDescriptor m_descriptor;
    boost::weak_ptr<Core::CompletionHandler> m_handler;
};

// A parameter is an out-argument when the method takes it by non-const reference.
template <class P>
struct IsOutParameter
    : std::integral_constant<bool, std::is_lvalue_reference<P>::value &&
                                       !std::is_const<typename std::remove_reference<P>::type>::value> {};

// The wire name and mode of one parameter of a method.
template <class P>
struct ArgumentSpec {
    std::string Name;
    ArgumentMode Mode;
};

// A routine's own copy of one argument, value-initialised.
template <class P>
struct RoutineArgument {
    typename std::decay<P>::type Value{};
    std::string Name;
    ArgumentMode Mode = 0;
};

// The request field "request_<Component>_<Method>" of a parameters packet, read under the
// call's interface version; a packet without it throws the deserializer's error.
void OpenRequestField(std::unique_ptr<Serialization::Deserializer>& d, const uint8_t* body, uint64_t length,
                      const std::string& componentName, const std::string& methodName, uint64_t interfaceVersion);
void CloseRequestField(Serialization::Deserializer& d, const std::string& componentName, const std::string& methodName);

// Reads, in order, every argument whose mode includes the request; one instance serves
// every routine of the same argument types. The guarded readers never throw; with
// `strict` every argument must be there and readable (ReadArgumentStrictly).
template <class... P>
void ReadRequestArguments(const uint8_t* body, uint64_t length, const std::string& componentName,
                          const std::string& methodName, uint64_t interfaceVersion, bool strict,
                          RoutineArgument<P>&... arguments)
{
    std::unique_ptr<Serialization::Deserializer> d;
    OpenRequestField(d, body, length, componentName, methodName, interfaceVersion);
    if (strict)
        (void)std::initializer_list<int>{
            ((void)(IsRequestMode(arguments.Mode) &&
                    (ReadArgumentStrictly(*d, arguments.Value, arguments.Name, arguments.Mode), true)),
             0)...};
    else
        (void)std::initializer_list<int>{
            ((void)(IsRequestMode(arguments.Mode) && ReadArgument(*d, arguments.Value, arguments.Name, arguments.Mode)),
             0)...};
    CloseRequestField(*d, componentName, methodName);
}

// The member pointer of a method of I; a const I stands for the interface's const methods.
template <class I, class... P>
struct MethodPointer {
    typedef Common::Error (I::*Type)(P...);
};
template <class I, class... P>
struct MethodPointer<const I, P...> {
    typedef Common::Error (I::*Type)(P...) const;
};

template <class I, class... P>
class RoutineImpl : public RoutineBase {
public:
    typedef typename MethodPointer<I, P...>::Type Method;

    RoutineImpl(I* implementation, Method method, const RoutineDescriptor& descriptor, const uint8_t* body,
                uint64_t length, const boost::weak_ptr<Core::CompletionHandler>& handler,
                const ArgumentSpec<P>&... specs)
        : RoutineBase(descriptor, handler), m_implementation(implementation), m_method(method)
    {
        Name(std::index_sequence_for<P...>(), specs...);
        Read(std::index_sequence_for<P...>(), body, length);
    }

protected:
    void Invoke(Common::Error& result) override { result = Call(std::index_sequence_for<P...>()); }

    void WriteOutArguments(Serialization::Serializer& s) override { WriteOut(s, std::index_sequence_for<P...>()); }

private:
    template <size_t... K>
    void Name(std::index_sequence<K...>, const ArgumentSpec<P>&... specs)
    {
        (void)std::initializer_list<int>{
            (std::get<K>(m_arguments).Name = specs.Name, std::get<K>(m_arguments).Mode = specs.Mode, 0)...};
    }
    template <size_t... K>
    void Read(std::index_sequence<K...>, const uint8_t* body, uint64_t length)
    {
        const RoutineDescriptor& d = Descriptor();
        ReadRequestArguments<P...>(body, length, d.ComponentName, d.MethodName, d.InterfaceVersion,
                                   d.StrictArguments, std::get<K>(m_arguments)...);
    }
    template <size_t... K>
    Common::Error Call(std::index_sequence<K...>)
    {
        return (m_implementation->*m_method)(std::get<K>(m_arguments).Value...);
    }
    template <size_t... K>
    void WriteOut(Serialization::Serializer& s, std::index_sequence<K...>)
    {
        (void)s;
        (void)std::initializer_list<int>{(WriteOutArgument<P>(s, std::get<K>(m_arguments)), 0)...};
    }
    template <class Q>
    static void WriteOutArgument(Serialization::Serializer& s, const RoutineArgument<Q>& a)
    {
        // In-parameters are never written, so their types need no writer.
        if constexpr (IsOutParameter<Q>::value) {
            if (IsReplyMode(a.Mode))
                WriteArgument(s, a.Value, a.Name, a.Mode);
        }
    }

    I* m_implementation;
    Method m_method;
    std::tuple<RoutineArgument<P>...> m_arguments;
};

// The routine of one method, for a stub's method switch:
//   CreateRoutine(routine, impl, &Interface::CreateQueue, descriptor, body, length, handler,
//                 {"type", 0}, {"result", 0});
template <class I, class... P>
void CreateRoutine(std::unique_ptr<Core::Routine>& routine, I* implementation, Common::Error (I::*method)(P...),
                   const RoutineDescriptor& descriptor, const uint8_t* body, uint64_t length,
                   const boost::weak_ptr<Core::CompletionHandler>& handler, const ArgumentSpec<P>&... specs)
{
    routine.reset(new RoutineImpl<I, P...>(implementation, method, descriptor, body, length, handler, specs...));
}

// The same for a const method.
template <class I, class... P>
void CreateRoutine(std::unique_ptr<Core::Routine>& routine, const I* implementation,
                   Common::Error (I::*method)(P...) const, const RoutineDescriptor& descriptor, const uint8_t* body,
                   uint64_t length, const boost::weak_ptr<Core::CompletionHandler>& handler,
                   const ArgumentSpec<P>&... specs)
{
    routine.reset(new RoutineImpl<const I, P...>(implementation, method, descriptor, body, length, handler, specs...));
}

}  // namespace Detail
}  // namespace Binding
