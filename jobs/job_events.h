#pragma once
// The job events: every change of a job is announced through the event manager as a typed
// event of Type 4 whose RawData is its data record packed under "PackedObject" (an XML packet
// with the byte-order mark and declaration), so that a receiver rebuilds the data without
// knowing the typed class. Each has Category 1, Severity 2 and a new random ID; MachineID,
// Time and JobID are left for the event manager to stamp.
//
//   JobAddedEvent      (4, 3)  JobEventData: the whole job record, as created or replaced
//   JobStatusEvent     (4, 4)  JobSetStatusEventData: the job's ID and its new status
//   JobMessageEvent    (4, 5)  JobMessageEventData: raised by the components that run jobs
//   JobProgressEvent   (4, 6)  JobProgressEventData: the job's ID and its new progress
#include "events/typed_event.h"
#include "jobs/job_records.h"

namespace JobManagement {

constexpr uint32_t kJobEventType = 4;

typedef EventManagement::TypedEvent<kJobEventType, 3, JobEventData, 2> JobAddedEvent;
typedef EventManagement::TypedEvent<kJobEventType, 4, JobSetStatusEventData, 2> JobStatusEvent;
typedef EventManagement::TypedEvent<kJobEventType, 5, JobMessageEventData, 2> JobMessageEvent;
typedef EventManagement::TypedEvent<kJobEventType, 6, JobProgressEventData, 2> JobProgressEvent;

}  // namespace JobManagement
