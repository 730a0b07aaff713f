#pragma once
// ScheduleManagement::ScheduleScript: the task script that runs a program, ExecApp with the
// command line ExecCmd. It only carries the two texts; running them is the task manager's.
//
// Its record (class number 1 in the object factory): "ExecApp", then "ExecCmd", both wide
// strings of version 0 and both required: a missing field fails the load with the
// deserializer's error. RegisterScheduleScriptFactory enters the class at start-up;
// without it, every stored script of class 1 fails to load with 0x9c0005.
#include "binding/script.h"

#include <cstdint>
#include <string>

namespace ScheduleManagement {

class ScheduleScript : public Core::Script {
public:
    static constexpr uint32_t kClassId = 1;

    ScheduleScript();

    std::u16string ExecApp;
    std::u16string ExecCmd;

    void Serialize(Serialization::Serializer& serializer) const override;
    // Changes the script only when both fields were read.
    void Deserialize(Serialization::Deserializer& deserializer) override;
    uint32_t GetClassID() const override { return kClassId; }
    uint32_t GetScriptKind() const override { return Core::kScheduleScriptKind; }
};

// Enters the schedule script's factory under its class number (done at start-up as well);
// true when it was entered now.
bool RegisterScheduleScriptFactory();

}  // namespace ScheduleManagement
