#include "engine/context/engine_errors.h"

namespace engine {
namespace {

template <typename Error>
uint32_t ReleaseAndCode(Error* error, uint32_t code) {
  if (error) error->Release();
  return code;
}

}  // namespace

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

uint32_t TranslateCurrentException() noexcept {
  // The precise kinds come before their common base, which catches every
  // other engine error.
  try {
    throw;
  } catch (ResourceExhaustedError* error) {
    return ReleaseAndCode(error, 1);
  } catch (InvalidRequestError* error) {
    return ReleaseAndCode(error, 2);
  } catch (UnsupportedRequestError* error) {
    return ReleaseAndCode(error, 3);
  } catch (AccessDeniedError* error) {
    return ReleaseAndCode(error, 4);
  } catch (ComponentFailureError* error) {
    return ReleaseAndCode(error, 5);
  } catch (ConnectionLostError* error) {
    return ReleaseAndCode(error, 5);
  } catch (EngineError* error) {
    return ReleaseAndCode(error, 5);
  } catch (...) {
    return 5;
  }
}

}  // namespace engine
