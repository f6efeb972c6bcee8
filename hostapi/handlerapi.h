// Everything a handler or a host needs of the host interface.
#pragma once

#include "hostapi/hostContainers.h"
#include "hostapi/hostError.h"
#include "hostapi/hostInterfaces.h"
#include "hostapi/hostProperty.h"
#include "hostapi/hostStream.h"
#include "hostapi/hostString.h"
#include "hostapi/hostTypes.h"
