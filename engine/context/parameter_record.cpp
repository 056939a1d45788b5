#include "engine/context/parameter_record.h"

#include "engine/context/engine_context.h"

namespace engine {

ParameterRecord::ParameterRecord(const EngineContext& context) : ParameterRecord(context.GetDefaults()) {}

}  // namespace engine
