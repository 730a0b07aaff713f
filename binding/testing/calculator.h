#pragma once
// Test support: a small component with methods of several signatures, its stub, and the
// proxy-side request builders. Tests and fuzz targets only.
#include "binding/request.h"
#include "binding/routine.h"
#include "serialization/generic_forms.h"

#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace BindingTesting {

// A record argument.
struct Point {
    uint32_t X = 0;
    std::u16string Name;

    void Save(Serialization::Serializer& s) const
    {
        s.Write("X", X);
        s.Write("Name", Name);
    }
    void Load(Serialization::Deserializer& d)
    {
        d.Read("X", X);
        d.Read("Name", Name);
    }
    friend bool operator==(const Point& a, const Point& b) { return a.X == b.X && a.Name == b.Name; }
};

constexpr uint32_t kCalculatorId = 4001;
inline constexpr char kCalculatorName[] = "Calculator";

enum CalculatorMethod : uint32_t {
    kAdd = 1,          // (u32 a: 0, u32 b: 1, u32& sum: 2)
    kLogon = 2,        // (const u16string& user: 1, const u16string& password: 5, GUID& session: 2,
                       //  u16string& token: 6)
    kPing = 3,         // ()
    kCount = 4,        // (const list<GUID>& ids: 0, u32& count: 0, vector<u8>& digest: 2)
    kMove = 5,         // (const Point& p: 1, Point& moved: 2, bool& changed: 2)
    kCreateQueue = 6,  // (u32 type: 0, u32& result: 0)
    kFail = 7,         // (u32& out: 2): sets out, then returns or throws what it is told
    kMethodCount = 7,
};

class Calculator {
public:
    enum Behaviour { kNormal, kReturnError, kThrowError, kThrowStd, kThrowOther, kDropHandler };

    Common::Error Add(uint32_t a, uint32_t b, uint32_t& sum)
    {
        sum = a + b;
        return Common::Error();
    }
    Common::Error Logon(const std::u16string& user, const std::u16string& password, Common::GUID& session,
                        std::u16string& token)
    {
        seenUser = user;
        seenPassword = password;
        session.Data1 = static_cast<uint32_t>(user.size() * 100 + password.size());
        token = u"token of " + user;
        return Common::Error();
    }
    Common::Error Ping()
    {
        ++pings;
        return Common::Error();
    }
    Common::Error Count(const std::list<Common::GUID>& ids, uint32_t& count, std::vector<uint8_t>& digest)
    {
        count = static_cast<uint32_t>(ids.size());
        digest.clear();
        for (const Common::GUID& g : ids)
            digest.push_back(static_cast<uint8_t>(g.Data1));
        return Common::Error();
    }
    Common::Error Move(const Point& p, Point& moved, bool& changed)
    {
        moved = p;
        moved.X += 1;
        moved.Name += u"'";
        changed = true;
        return Common::Error();
    }
    Common::Error CreateQueue(uint32_t type, uint32_t& result)
    {
        seenQueueResult = result;
        result = type + 1000;
        return Common::Error();
    }
    Common::Error Fail(uint32_t& out)
    {
        out = 99;
        switch (behaviour) {
        case kReturnError:
            return failure;
        case kThrowError:
            throw failure;
        case kThrowStd:
            throw std::runtime_error("out of spoons");
        case kThrowOther:
            throw 42;
        case kDropHandler:
            handlerToDrop.reset();
            return Common::Error();
        default:
            return Common::Error();
        }
    }

    Behaviour behaviour = kNormal;
    Common::Error failure;
    boost::shared_ptr<Core::CompletionHandler> handlerToDrop;
    std::u16string seenUser, seenPassword;
    uint32_t seenQueueResult = 0;
    int pings = 0;
};

class CalculatorStub : public Core::ComponentStub {
public:
    explicit CalculatorStub(Calculator& calculator) : m_calculator(&calculator) {}

    const Core::ComponentInfo& GetComponentInfo() override { return Core::ComponentInfoImpl<17>::Instance(); }

    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t version, const boost::weak_ptr<Core::CompletionHandler>& h) override
    {
        using Binding::Detail::CreateRoutine;
        Binding::Detail::RoutineDescriptor d{kCalculatorName, "", version};
        Calculator* c = m_calculator;
        switch (methodId) {
        case kAdd:
            d.MethodName = "Add";
            return CreateRoutine(routine, c, &Calculator::Add, d, body, length, h, {"a", 0}, {"b", 1}, {"sum", 2});
        case kLogon:
            d.MethodName = "Logon";
            return CreateRoutine(routine, c, &Calculator::Logon, d, body, length, h, {"user", 1}, {"password", 5},
                                 {"session", 2}, {"token", 6});
        case kPing:
            d.MethodName = "Ping";
            return CreateRoutine(routine, c, &Calculator::Ping, d, body, length, h);
        case kCount:
            d.MethodName = "Count";
            return CreateRoutine(routine, c, &Calculator::Count, d, body, length, h, {"ids", 0}, {"count", 0},
                                 {"digest", 2});
        case kMove:
            d.MethodName = "Move";
            return CreateRoutine(routine, c, &Calculator::Move, d, body, length, h, {"p", 1}, {"moved", 2},
                                 {"changed", 2});
        case kCreateQueue:
            d.MethodName = "CreateQueue";
            return CreateRoutine(routine, c, &Calculator::CreateQueue, d, body, length, h, {"type", 0},
                                 {"result", 0});
        case kFail:
            d.MethodName = "Fail";
            return CreateRoutine(routine, c, &Calculator::Fail, d, body, length, h, {"out", 2});
        }
        Binding::Detail::ThrowUnknownComponentMethod(0x0FA1000000000001ull, methodId);
    }

private:
    Calculator* m_calculator;
};

inline Binding::Detail::MethodDescriptor CalculatorMethod(uint32_t id, const char* name)
{
    return Binding::Detail::MethodDescriptor(kCalculatorId, id, kCalculatorName, name, 2, 1);
}

// The proxy side.
inline std::unique_ptr<Binding::Request> MakeAddRequest(uint32_t a, uint32_t b, uint32_t& sum)
{
    return Binding::Detail::MakeRequest<uint32_t, uint32_t, uint32_t&>(CalculatorMethod(kAdd, "Add"), {a, "a", 0},
                                                                      {b, "b", 1}, {sum, "sum", 2});
}
inline std::unique_ptr<Binding::Request> MakeLogonRequest(const std::u16string& user, const std::u16string& password,
                                                          Common::GUID& session, std::u16string& token)
{
    return Binding::Detail::MakeRequest<const std::u16string&, const std::u16string&, Common::GUID&,
                                        std::u16string&>(CalculatorMethod(kLogon, "Logon"), {user, "user", 1},
                                                         {password, "password", 5}, {session, "session", 2},
                                                         {token, "token", 6});
}
inline std::unique_ptr<Binding::Request> MakePingRequest()
{
    return Binding::Detail::MakeRequest<>(CalculatorMethod(kPing, "Ping"));
}
inline std::unique_ptr<Binding::Request> MakeCountRequest(const std::list<Common::GUID>& ids, uint32_t& count,
                                                          std::vector<uint8_t>& digest)
{
    return Binding::Detail::MakeRequest<const std::list<Common::GUID>&, uint32_t&, std::vector<uint8_t>&>(
        CalculatorMethod(kCount, "Count"), {ids, "ids", 0}, {count, "count", 0}, {digest, "digest", 2});
}
inline std::unique_ptr<Binding::Request> MakeMoveRequest(const Point& p, Point& moved, bool& changed)
{
    return Binding::Detail::MakeRequest<const Point&, Point&, bool&>(CalculatorMethod(kMove, "Move"), {p, "p", 1},
                                                                     {moved, "moved", 2}, {changed, "changed", 2});
}
inline std::unique_ptr<Binding::Request> MakeCreateQueueRequest(uint32_t type, uint32_t& result)
{
    return Binding::Detail::MakeRequest<uint32_t, uint32_t&>(CalculatorMethod(kCreateQueue, "CreateQueue"),
                                                             {type, "type", 0}, {result, "result", 0});
}
inline std::unique_ptr<Binding::Request> MakeFailRequest(uint32_t& out)
{
    return Binding::Detail::MakeRequest<uint32_t&>(CalculatorMethod(kFail, "Fail"), {out, "out", 2});
}

}  // namespace BindingTesting
