/*
 * Throws the checked arithmetic's faults and words them.
 */
#include "Checked.hpp"

namespace nuvela {

const char* Fault::what() const noexcept
{
    // Literals, so the pointer outlives the Fault.
    return kind_ == FaultKind::IntegerOverflow ? "Integer overflow" : "Range check error";
}

void raiseFault(FaultKind kind)
{
    throw Fault(kind);
}

}  // namespace nuvela
