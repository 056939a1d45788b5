// The engine's own exception kinds. They are thrown as pointers to objects
// made with new (`throw new InvalidRequestError("...")`) and whoever catches
// one gives it back through Release. The order of the kinds is the order in
// which a request tests them; the codes it records are, in that order,
// 1, 2, 3, 4, 5, 5 and 5, and anything else that is thrown counts as 5.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace engine {

// The common base, and the last kind: any engine error not of a more precise
// kind.
class EngineError {
 public:
  explicit EngineError(std::string message = {}) : message(std::move(message)) {}
  EngineError(const EngineError&) = delete;
  EngineError& operator=(const EngineError&) = delete;

  const std::string& GetDescription() const { return message; }
  // Frees the object; it is not used afterwards.
  void Release() { delete this; }

 protected:
  virtual ~EngineError() = default;

 private:
  std::string message;
};

// 1: the component ran out of memory or another resource.
class ResourceExhaustedError : public EngineError {
  using EngineError::EngineError;
};
// 2: the request or its argument is not valid.
class InvalidRequestError : public EngineError {
  using EngineError::EngineError;
};
// 3: the component does not offer the request.
class UnsupportedRequestError : public EngineError {
  using EngineError::EngineError;
};
// 4: the component refuses the request to this caller.
class AccessDeniedError : public EngineError {
  using EngineError::EngineError;
};
// 5: the component failed inside.
class ComponentFailureError : public EngineError {
  using EngineError::EngineError;
};
// 5: the component lost the device or service behind it.
class ConnectionLostError : public EngineError {
  using EngineError::EngineError;
};

// The seven kinds, in the order in which they are tested.
enum class EngineErrorKind {
  kResourceExhausted,
  kInvalidRequest,
  kUnsupportedRequest,
  kAccessDenied,
  kComponentFailure,
  kConnectionLost,
  kGeneral,
};

inline constexpr int kEngineErrorKindCount = 7;

// Throws a new object of that kind, with its exact type (a handler for a
// more precise kind only matches a pointer thrown with that type).
[[noreturn]] void ThrowEngineError(EngineErrorKind kind, std::string message = {});

// The kind of the exception that is being handled, none for anything that
// is not an engine error. Releases a caught engine error object. Call only
// inside a catch block.
std::optional<EngineErrorKind> KindOfCurrentException() noexcept;

// The code of the exception that is being handled: 1 to 5 by kind, 5 for
// anything else. Releases a caught engine error object. Call only inside a
// catch block.
uint32_t TranslateCurrentException() noexcept;

}  // namespace engine
