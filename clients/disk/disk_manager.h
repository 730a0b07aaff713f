#pragma once
// The client side of the outside disk manager (component 149 "DiskManager"): the request of
// its method 10 "Perform", which hands it a disk task view. Nothing here sends anything: the
// disk applier records the request in a disk backup task (Binding::RequestScript), and the
// task machinery sends it when the task runs. The component's info (20 methods, interface
// versions 1 to 3) is Core::ComponentInfoImpl<149>, registered at start-up by the binding.
//
// The request's one argument, "task" (mode 0), holds the view in the pointer form:
//   <task><shared_ptr><raw_ptr><ptr_mark>1</ptr_mark><ptr_value version="3">(view fields)
// with "ptr_mark" 0 and no "ptr_value" for a null view. A reply whose "result" is success
// must carry "task" after it in the same form: it is read into a view of its own and
// dropped, so the caller's view stays as it was; a reply without it, or with one that does
// not read whole (a field missing under version 3), fails the call with the deserializer's
// error. A failed "result" is the call's result and "task" is not read. A recorded request
// (Binding::RequestScript) keeps no out-arguments and reads only "result".
#include "binding/method_descriptor.h"
#include "binding/request.h"
#include "clients/disk/view.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

namespace DiskManagement {

constexpr uint32_t kDiskManagerId = 149;
constexpr uint32_t kPerformMethodId = 10;
extern const char kDiskManagerName[];  // "DiskManager"
extern const char kPerformMethodName[];  // "Perform"

// 149, 10, "DiskManager", "Perform", versions 3 to 1, none selected.
Binding::Detail::MethodDescriptor PerformDescriptor();

// The "Perform" request over the view (which may be null); the caller owns the request.
std::unique_ptr<Binding::Request> MakePerformRequest(boost::shared_ptr<View> task);

}  // namespace DiskManagement
