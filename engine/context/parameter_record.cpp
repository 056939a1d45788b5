#include "engine/context/parameter_record.h"

#include "engine/context/engine_context.h"

namespace engine {

ParameterRecord::ParameterRecord(const EngineContext& context)
    : mode(context.GetModeText()),
      selectionBits(context.GetSelectionBits()),
      timeoutMs(context.GetRequestTimeout()),
      level(context.GetLevel()),
      featureMask(context.GetFeatureMask()),
      furtherNumber1(context.GetFurtherNumber1()),
      furtherNumber2(context.GetFurtherNumber2()) {}

}  // namespace engine
