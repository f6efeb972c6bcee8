// Convenience wrapper over the generated property-name lookup.
#include "orvolib/epPropertyHash.h"

namespace kestrel {
namespace orvo_utility {

const orvo_handler_base::SEpPropertyEntry* lookUpPropertyId(const std::string& name) {
    return orvo_handler_base::CEpPropertyHash::lookup_propertyid(name.c_str(), name.size());
}

} // namespace orvo_utility
} // namespace kestrel
