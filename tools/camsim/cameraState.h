// Everything a simulated camera remembers between requests: its settings,
// its encoder, its alarm inputs and, on models with a PTZ head (domes, and
// encoders driving one), the head. Plain aggregate; the simulator guards it with one lock.
#pragma once

#include <string>

#include "tools/camsim/alarmInputs.h"
#include "tools/camsim/cameraSettings.h"
#include "tools/camsim/encoderState.h"
#include "tools/camsim/ptzState.h"

namespace kestrel {
namespace camsim {

struct SCameraState {
    SCameraState(const std::string& model, const std::string& serial, bool withPtz, int alarmInputs = 0)
        : settings(model, serial), alarms(alarmInputs), hasPtz(withPtz) {}

    CCameraSettings settings;
    CEncoderState encoder;
    CPtzState ptz;
    CAlarmInputs alarms;
    bool hasPtz;
};

} // namespace camsim
} // namespace kestrel
