#include "engine/context/engine_errors.h"

namespace engine {

void ThrowEngineError(EngineErrorKind kind, std::string message) {
  switch (kind) {
    case EngineErrorKind::kResourceExhausted:
      throw new ResourceExhaustedError(std::move(message));
    case EngineErrorKind::kInvalidRequest:
      throw new InvalidRequestError(std::move(message));
    case EngineErrorKind::kUnsupportedRequest:
      throw new UnsupportedRequestError(std::move(message));
    case EngineErrorKind::kAccessDenied:
      throw new AccessDeniedError(std::move(message));
    case EngineErrorKind::kComponentFailure:
      throw new ComponentFailureError(std::move(message));
    case EngineErrorKind::kConnectionLost:
      throw new ConnectionLostError(std::move(message));
    case EngineErrorKind::kGeneral:
      break;
  }
  throw new EngineError(std::move(message));
}

std::optional<EngineErrorKind> KindOfCurrentException() noexcept {
  const auto released = [](EngineError* error, EngineErrorKind kind) {
    if (error) error->Release();
    return kind;
  };
  // The precise kinds come before their common base, which catches every
  // other engine error.
  try {
    throw;
  } catch (ResourceExhaustedError* error) {
    return released(error, EngineErrorKind::kResourceExhausted);
  } catch (InvalidRequestError* error) {
    return released(error, EngineErrorKind::kInvalidRequest);
  } catch (UnsupportedRequestError* error) {
    return released(error, EngineErrorKind::kUnsupportedRequest);
  } catch (AccessDeniedError* error) {
    return released(error, EngineErrorKind::kAccessDenied);
  } catch (ComponentFailureError* error) {
    return released(error, EngineErrorKind::kComponentFailure);
  } catch (ConnectionLostError* error) {
    return released(error, EngineErrorKind::kConnectionLost);
  } catch (EngineError* error) {
    return released(error, EngineErrorKind::kGeneral);
  } catch (...) {
    return std::nullopt;
  }
}

uint32_t TranslateCurrentException() noexcept {
  constexpr uint32_t kCodes[kEngineErrorKindCount] = {1, 2, 3, 4, 5, 5, 5};
  const std::optional<EngineErrorKind> kind = KindOfCurrentException();
  return kind ? kCodes[static_cast<int>(*kind)] : 5;
}

}  // namespace engine
