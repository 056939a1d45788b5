// Boundary descriptors and private namespaces (namespace.h).
//
// A namespace of the machine has a record below objects/namespaces/, one
// for each boundary and alias: which instance of it is the one that can be
// opened, who made that instance (its creator's process and whether its
// handle is still open) and with what security. Each instance keeps its
// objects in a folder of its own (objects/private/<boundary>/<alias>/<n>),
// so objects of an instance that can be opened no more stay usable through
// their handles, and a new instance starts empty. On the empty machine
// namespaces are the process's own.
#include "internal.h"
#include "named_objects.h"
#include "security.h"

#include <simwin/namespace.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

using namespace simwin::detail;

namespace {

constexpr std::uint32_t kNamespaceReady = 0x4E53504Bu;  // "NSPK"

struct BoundaryObject : HandleObject {
  std::u16string name;
  std::vector<std::string> sids;
};

// The record of one alias within one boundary.
struct NamespaceRecord {
  std::atomic<std::uint32_t> ready;
  std::uint32_t instance;
  pid_t creatorProcess;
  std::uint32_t creatorOpen;
  char creator[kRecordAccountBytes];
  std::uint32_t hasDescriptor;
  char16_t descriptor[kRecordDescriptorUnits];
};

// The processes that have a handle of one instance, in a file of its
// folder: an instance that can be opened no more and that no process has a
// handle of can be reached by nobody, and its folder goes.
constexpr const char* kInstanceOpenersFile = ".openers";  // no object's file name starts so

struct NamespaceObject : HandleObject {
  ~NamespaceObject() override {
    if (!openers) return;
    (*openers)[openerSlot].store(0);
    UnmapShared(openers, sizeof(OpenerSlots));
  }
  std::string key;  // boundary and alias, a host file name
  std::u16string alias;
  std::uint32_t instance = 0;
  bool creator = false;
  std::filesystem::path space;  // below objects/
  const Machine* machine = &CurrentMachine();
  OpenerSlots* openers = nullptr;
  int openerSlot = -1;
};

// Takes a slot among the instance's openers for the handle.
void CountOpener(NamespaceObject& object) {
  std::filesystem::path folder = SpaceFolder(object.space);
  if (folder.empty()) return;
  LockedFile file(folder / kInstanceOpenersFile);
  if (!file.IsOpen()) return;
  auto* slots = static_cast<OpenerSlots*>(MapSharedFile(file.Descriptor(), sizeof(OpenerSlots)));
  if (!slots) return;
  object.openerSlot = TakeOpenerSlot(*slots);
  if (object.openerSlot < 0) {
    UnmapShared(slots, sizeof(OpenerSlots));
    return;
  }
  object.openers = slots;
}

// Removes the folders of the alias's instances other than `current` that
// no process has a handle of. Runs under the alias's record lock, so no
// handle of them can be had meanwhile.
void RemoveUnreachableInstances(const std::filesystem::path& aliasFolder, std::uint32_t current) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(aliasFolder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() == std::to_string(current)) continue;
    bool held = false;
    {
      LockedFile file(it->path() / kInstanceOpenersFile);
      auto* slots = file.IsOpen() ? static_cast<OpenerSlots*>(MapSharedFile(file.Descriptor(), sizeof(OpenerSlots)))
                                  : nullptr;
      if (slots) {
        const pid_t self = ::getpid();
        held = OpenedElsewhere(*slots) ||
               std::any_of(std::begin(*slots), std::end(*slots), [self](const auto& slot) { return slot.load() == self; });
        UnmapShared(slots, sizeof(OpenerSlots));
      }
    }
    std::error_code ignored;
    if (!held) std::filesystem::remove_all(it->path(), ignored);
  }
}

// What this process keeps of namespaces: the records of the empty machine,
// and the handles open now, in the order they were opened (the last one
// opened of an alias is the one its names mean).
// Lock order: NamespaceTable::mutex, then a record's host file lock.
struct NamespaceTable {
  std::mutex mutex;
  std::map<std::string, NamespaceRecord> ownRecords;
  std::vector<std::weak_ptr<NamespaceObject>> open;
};
NamespaceTable& Namespaces() {
  // Never destroyed: handles may still be closed while the process ends.
  static auto* table = new NamespaceTable;
  return *table;
}

// A boundary's name and identifiers, in one order, as a host file name.
std::string BoundaryKey(const BoundaryObject& boundary) {
  std::vector<std::string> sids = boundary.sids;
  std::sort(sids.begin(), sids.end());
  sids.erase(std::unique(sids.begin(), sids.end()), sids.end());
  std::u16string key = boundary.name;
  for (const std::string& sid : sids) key += u"|" + FromUtf8(sid);
  return ObjectFileName(key);
}

// The record of a boundary's alias, locked against the other processes for
// the guard's life.
class RecordAccess {
 public:
  RecordAccess(NamespaceTable& table, const std::string& boundaryKey, const std::string& aliasName)
      : key_(boundaryKey + "/" + aliasName) {
    const std::filesystem::path folder = SpaceFolder("namespaces");
    if (folder.empty()) {
      record_ = &table.ownRecords[key_];
      return;
    }
    file_.emplace(folder / boundaryKey / aliasName);
    if (file_->IsOpen())
      record_ = static_cast<NamespaceRecord*>(MapSharedFile(file_->Descriptor(), sizeof(NamespaceRecord)));
    mapped_ = record_ != nullptr;
  }
  ~RecordAccess() {
    if (mapped_) UnmapShared(record_, sizeof(NamespaceRecord));
  }
  RecordAccess(const RecordAccess&) = delete;
  RecordAccess& operator=(const RecordAccess&) = delete;

  NamespaceRecord* Get() const { return record_; }
  const std::string& Key() const { return key_; }

  // Whether the instance of the record can be opened: its creator's handle
  // is open and its process has not ended.
  bool IsOpenable() const {
    return record_->ready.load() == kNamespaceReady && record_->creatorOpen && ProcessAlive(record_->creatorProcess);
  }

 private:
  std::string key_;
  std::optional<LockedFile> file_;
  NamespaceRecord* record_ = nullptr;
  bool mapped_ = false;
};

HANDLE NewNamespaceHandle(NamespaceTable& table, const RecordAccess& access, std::u16string_view alias, bool creator) {
  auto object = std::make_shared<NamespaceObject>();
  object->key = access.Key();
  object->alias = alias;
  object->instance = access.Get()->instance;
  object->creator = creator;
  object->space = std::filesystem::path("private") / access.Key() / std::to_string(object->instance);
  CountOpener(*object);
  table.open.push_back(object);
  return NewHandle(Resource::NamespaceHandle, object);
}

std::shared_ptr<BoundaryObject> BoundaryOf(LPVOID boundary) {
  return Lookup<BoundaryObject>(static_cast<HANDLE>(boundary), Resource::BoundaryDescriptor);
}

}  // namespace

namespace simwin::detail {

std::optional<std::filesystem::path> OpenNamespaceSpace(std::u16string_view alias) {
  NamespaceTable& table = Namespaces();
  std::lock_guard lock(table.mutex);
  std::erase_if(table.open, [](const auto& handle) { return handle.expired(); });
  for (auto it = table.open.rbegin(); it != table.open.rend(); ++it) {
    auto handle = it->lock();
    if (handle && handle->alias == alias && handle->machine == &CurrentMachine()) return handle->space;
  }
  return std::nullopt;
}

}  // namespace simwin::detail

HANDLE WINAPI CreateBoundaryDescriptorW(LPCWSTR name, ULONG flags) {
  if (ShouldFail("CreateBoundaryDescriptorW")) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<HANDLE>(nullptr));
  if (!name || (flags & ~static_cast<ULONG>(CREATE_BOUNDARY_DESCRIPTOR_ADD_APPCONTAINER_SID)))
    return Fail(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
  auto boundary = std::make_shared<BoundaryObject>();
  boundary->name = name;
  return NewHandle(Resource::BoundaryDescriptor, boundary);
}

BOOL WINAPI AddSIDToBoundaryDescriptor(HANDLE* boundaryDescriptor, PSID requiredSid) {
  if (ShouldFail("AddSIDToBoundaryDescriptor")) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  if (!boundaryDescriptor) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto boundary = BoundaryOf(*boundaryDescriptor);
  std::string sid = SidText(requiredSid);
  if (!boundary || sid.empty()) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  boundary->sids.push_back(sid);
  return TRUE;
}

VOID WINAPI DeleteBoundaryDescriptor(HANDLE boundaryDescriptor) {
  CloseHandleOfKind(boundaryDescriptor, Resource::BoundaryDescriptor);
}

HANDLE WINAPI CreatePrivateNamespaceW(LPSECURITY_ATTRIBUTES privateNamespaceAttributes, LPVOID boundaryDescriptor,
                                      LPCWSTR aliasPrefix) {
  DWORD error = ERROR_NOT_ENOUGH_MEMORY;
  if (ShouldFail("CreatePrivateNamespaceW", error)) return Fail(error, static_cast<HANDLE>(nullptr));
  auto boundary = BoundaryOf(boundaryDescriptor);
  std::u16string_view alias = Terminated(aliasPrefix);
  std::optional<std::u16string> descriptor = DescriptorTextOf(privateNamespaceAttributes);
  if (!boundary || alias.empty() || (descriptor && descriptor->size() >= kRecordDescriptorUnits))
    return Fail(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
  // The creator must be within the boundary: its token holds every one of
  // the boundary's identifiers.
  const std::string account = ProcessAccount();
  std::vector<std::string> held = TokenSids(account);
  for (const std::string& sid : boundary->sids)
    if (std::find(held.begin(), held.end(), sid) == held.end())
      return Fail(ERROR_ACCESS_DENIED, static_cast<HANDLE>(nullptr));

  NamespaceTable& table = Namespaces();
  std::lock_guard lock(table.mutex);
  RecordAccess access(table, BoundaryKey(*boundary), ObjectFileName(alias));
  NamespaceRecord* record = access.Get();
  if (!record) return Fail(ERROR_ACCESS_DENIED, static_cast<HANDLE>(nullptr));
  if (access.IsOpenable()) return Fail(ERROR_ALREADY_EXISTS, static_cast<HANDLE>(nullptr));
  if (record->ready.load() != kNamespaceReady) {
    record->instance = 0;
    record->ready.store(kNamespaceReady);
  }
  ++record->instance;
  record->creatorProcess = ::getpid();
  record->creatorOpen = 1;
  StoreText(record->creator, account);
  record->hasDescriptor = descriptor ? 1 : 0;
  StoreText(record->descriptor, descriptor.value_or(std::u16string()));
  HANDLE handle = NewNamespaceHandle(table, access, alias, true);
  std::filesystem::path folder = SpaceFolder(std::filesystem::path("private") / access.Key());
  if (!folder.empty()) RemoveUnreachableInstances(folder, record->instance);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE WINAPI OpenPrivateNamespaceW(LPVOID boundaryDescriptor, LPCWSTR aliasPrefix) {
  DWORD error = ERROR_NOT_ENOUGH_MEMORY;
  if (ShouldFail("OpenPrivateNamespaceW", error)) return Fail(error, static_cast<HANDLE>(nullptr));
  auto boundary = BoundaryOf(boundaryDescriptor);
  std::u16string_view alias = Terminated(aliasPrefix);
  if (!boundary || alias.empty()) return Fail(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));

  NamespaceTable& table = Namespaces();
  std::lock_guard lock(table.mutex);
  RecordAccess access(table, BoundaryKey(*boundary), ObjectFileName(alias));
  NamespaceRecord* record = access.Get();
  if (!record || !access.IsOpenable()) return Fail(ERROR_FILE_NOT_FOUND, static_cast<HANDLE>(nullptr));
  ObjectSecurity security;
  security.creator = record->creator;
  if (record->hasDescriptor) security.descriptor = std::u16string(record->descriptor);
  if (!MayOpen(security, ProcessAccount())) return Fail(ERROR_ACCESS_DENIED, static_cast<HANDLE>(nullptr));
  HANDLE handle = NewNamespaceHandle(table, access, alias, false);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOLEAN WINAPI ClosePrivateNamespace(HANDLE handle, ULONG flags) {
  if (ShouldFail("ClosePrivateNamespace")) return Fail(ERROR_INVALID_HANDLE, static_cast<BOOLEAN>(FALSE));
  if (flags & ~static_cast<ULONG>(PRIVATE_NAMESPACE_FLAG_DESTROY))
    return Fail(ERROR_INVALID_PARAMETER, static_cast<BOOLEAN>(FALSE));
  auto object = Lookup<NamespaceObject>(handle, Resource::NamespaceHandle);
  if (!object || !CloseHandleOfKind(handle, Resource::NamespaceHandle))
    return Fail(ERROR_INVALID_HANDLE, static_cast<BOOLEAN>(FALSE));
  if (!object->creator && !(flags & PRIVATE_NAMESPACE_FLAG_DESTROY)) return TRUE;
  // Its creator's handle, or one that destroys it: the instance can be
  // opened no more. (A record of a machine no longer current is left.)
  if (object->machine != &CurrentMachine()) return TRUE;
  NamespaceTable& table = Namespaces();
  std::lock_guard lock(table.mutex);
  size_t slash = object->key.find('/');
  RecordAccess access(table, object->key.substr(0, slash), object->key.substr(slash + 1));
  if (NamespaceRecord* record = access.Get(); record && record->instance == object->instance) record->creatorOpen = 0;
  return TRUE;
}
