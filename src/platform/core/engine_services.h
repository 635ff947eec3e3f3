// How the engine's services come to be: each service's own file registers
// a maker for its slot while the program starts,
//
//   const ServiceRegistration registration(ServiceSlot::Audio, &MakeAudioService);
//
// and every engine made afterwards asks each registered maker for a service
// of its own (the maker is given the engine it makes it for). A maker first
// fills the members of the backends its service runs on that were left
// empty with their headless implementation. Included by engine.cpp and by
// each service's own file, never by the system.
#pragma once

#include <memory>

#include "platform/core/engine.h"

namespace quandelle {

using ServiceMaker = std::unique_ptr<EngineService> (*)(Engine& engine, Backends& backends);

struct ServiceRegistration {
  // Throws std::logic_error when `slot` already has a maker.
  ServiceRegistration(ServiceSlot slot, ServiceMaker maker);
};

// The service in `slot` of `engine` as its own type.
template <class T>
T& ServiceOf(Engine& engine, ServiceSlot slot) {
  return static_cast<T&>(engine.Service(slot));
}

}  // namespace quandelle
