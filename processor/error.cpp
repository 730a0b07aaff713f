/*
 * Raises the runtime's shared error for operations on empty references.
 */
#include "processor/error.h"

namespace Processor {

void ThrowNullReference()
{
    throw Error(0x0001000100000001ull, ErrorCode::kNullReference, "Attempt to use null reference.");
}

}  // namespace Processor
