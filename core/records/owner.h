#pragma once
// The stored form of the owner record Core::User (binding/user.h): the user who owns a
// task, a job or a policy, as the task statistics, the task events and the job and policy
// records embed it.
//
// SaveOwner writes "Name" then "UID" (wide strings, version 0) inside the field that is
// open; the holder opens that field under record version 1 (kOwnerRecordVersion: the field
// carries "version" "1" when the word in force is another). LoadOwner reads them in that
// order, each tolerantly: a missing or unreadable field is skipped at version 0 and keeps
// its value, and fails with the archive's Common::Error from version 1 on. As the packet
// form takes fields by position, a record holding only "UID" gives it to "Name"'s read,
// which fails on the name and consumes it.
#include "binding/user.h"
#include "serialization/serializer.h"

#include <cstdint>

namespace TaskManagement {

constexpr uint64_t kOwnerRecordVersion = 1;

Serialization::Serializer& SaveOwner(Serialization::Serializer& s, const Core::User& owner);
Serialization::Deserializer& LoadOwner(Serialization::Deserializer& d, Core::User& owner);

}  // namespace TaskManagement
