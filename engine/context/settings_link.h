// What a context asks of the settings it is made on, at its start and its
// end. The settings live a room above the context (engine/settings/) and
// answer it: the context speaks to them through this alone, so that it
// includes nothing of theirs. The report, the probe and the parameter
// document, written with the settings in view, read them whole.
#pragma once

namespace engine {

class EngineContext;

class SettingsLink {
 public:
  // The context uses the settings from now on, until DetachContext.
  virtual void AttachContext(EngineContext* context) = 0;
  virtual void DetachContext(EngineContext* context) = 0;
  // Whether the entry list holds an entry: a context's default selection
  // bits follow from it.
  virtual bool HasEntries() const = 0;

 protected:
  ~SettingsLink() = default;
};

}  // namespace engine
