// COM apartments and GUIDs.
#include "internal.h"

#include <random>

using namespace simwin::detail;

namespace {

struct Apartment {
  long initialisations = 0;
  DWORD model = 0;
};
thread_local Apartment apartment;

HRESULT EnterApartment(LPVOID reserved, DWORD coInit) {
  if (reserved) return E_INVALIDARG;
  DWORD model = coInit & COINIT_APARTMENTTHREADED;
  if (apartment.initialisations > 0 && apartment.model != model) return RPC_E_CHANGED_MODE;
  HRESULT result = apartment.initialisations == 0 ? S_OK : S_FALSE;
  apartment.model = model;
  ++apartment.initialisations;
  Acquired(Resource::ComInitialisation);
  return result;
}

}  // namespace

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (ShouldFail("CoInitializeEx")) return E_OUTOFMEMORY;
  return EnterApartment(reserved, coInit);
}

HRESULT WINAPI CoInitialize(LPVOID reserved) {
  if (ShouldFail("CoInitialize")) return E_OUTOFMEMORY;
  return EnterApartment(reserved, COINIT_APARTMENTTHREADED);
}

void WINAPI CoUninitialize() {
  // An unbalanced call does nothing, as on the platform.
  if (apartment.initialisations == 0) return;
  --apartment.initialisations;
  Released(Resource::ComInitialisation);
}

HRESULT WINAPI CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  if (ShouldFail("CoCreateGuid")) return E_FAIL;
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t high = generator(), low = generator();
  guid->Data1 = static_cast<std::uint32_t>(high >> 32);
  guid->Data2 = static_cast<std::uint16_t>(high >> 16);
  // Version 4 (random) and the RFC 4122 variant, as the platform makes them.
  guid->Data3 = static_cast<std::uint16_t>((high & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<std::uint8_t>(low >> (8 * i));
  guid->Data4[0] = static_cast<std::uint8_t>((guid->Data4[0] & 0x3F) | 0x80);
  return S_OK;
}

namespace simwin::detail {

// For CoCreateInstance (com_instance.cpp): instances need an apartment.
bool ThreadHasApartment() { return apartment.initialisations > 0; }

}  // namespace simwin::detail
