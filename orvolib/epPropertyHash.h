// Lookup from a property name to its table entry (identifier and group).
// The lookup is a perfect hash that gperf generates at build time from
// epPropertyHash.gperf; the class below is the one gperf emits, repeated
// here for callers because gperf writes it only into the generated source.
// Lookups only read static tables and may run on any thread.
#pragma once

#include <cstddef>
#include <string>

#include "orvolib/epPropertyId.h"

namespace kestrel {
namespace orvo_handler_base {

class CEpPropertyHash
{
private:
  static inline unsigned int hash_properties (const char *str, size_t len);
public:
  // The entry whose name equals the len bytes at str (a terminated string),
  // compared exactly and case-sensitively; null when there is none.
  static const struct SEpPropertyEntry *lookup_propertyid (const char *str, size_t len);
};

} // namespace orvo_handler_base

namespace orvo_utility {

// The entry of a property name, or null for a name that is not a property.
const orvo_handler_base::SEpPropertyEntry* lookUpPropertyId(const std::string& name);

} // namespace orvo_utility
} // namespace kestrel
