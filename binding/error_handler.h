#pragma once
// Core::ErrorHandler: receives the errors that other local processes report to the service
// (through its logging pipe).
#include "common/error.h"

namespace Core {

class ErrorHandler {
public:
    virtual void HandleError(const Common::Error& error) = 0;
    virtual ~ErrorHandler() = default;
};

}  // namespace Core
