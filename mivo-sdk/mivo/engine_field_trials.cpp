#include "mivo/engine_field_trials.h"

#include <mutex>

#include <system_wrappers/include/field_trial.h>

namespace zorva {

void applyEngineFieldTrials()
{
    static std::once_flag once;
    // The engine keeps the pointer: the text is a constant of the program.
    std::call_once(once, [] { webrtc::field_trial::InitFieldTrialsFromString(kEngineFieldTrials); });
}

} // namespace zorva
