// SPDX-License-Identifier: Apache-2.0
#include "support/crash_simulator.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>

#include "compress/copy.h"
#include "platform/system.h"

namespace tez::testing {
namespace {

namespace stdfs = std::filesystem;
using Kind = DiskEvent::Kind;

// A process id no process can have: Linux ids stay below 2^22.
constexpr std::int64_t kGonePid = 4194304;

// An empty result stands for the recorded root itself, the same value relativeFolder gives for it,
// so the folder of a name can be compared directly with the path of a folder sync.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The inverse of folderOf. An empty folder must not lead to a slash in front: the name would
// become absolute, and appending it to a root in materialize would drop that root.
std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The name a killed run's temporary file would have: the same with the id
// of a process that is gone.
std::string asLeftByGoneProcess(const std::string& path) {
  const std::string folder = folderOf(path);
  const std::string name = path.substr(folder.empty() ? 0 : folder.size() + 1);
  const auto pid = compress::temporaryOwnerPid(name);
  // Only temporary names that carry this very process's id are changed. The process is still alive
  // while the states are examined, so its id in a name would make the file look in use.
  if (!pid || *pid != platform::processId()) return path;
  // ".<base>.<pid>.<random>.tmp": the id is the piece before the random one.
  const std::size_t randomDot = name.rfind('.', name.size() - 5);
  // For ".a.log.77.x9.tmp" the search from size - 5 skips the dot of ".tmp" and finds the one
  // before "x9"; this one finds the dot before "77". The result is ".a.log.4194304.x9.tmp".
  const std::size_t pidDot = name.rfind('.', randomDot - 1);
  return joined(folder, name.substr(0, pidDot + 1) + std::to_string(kGonePid) + name.substr(randomDot));
}

}  // namespace

// These changes live in a folder and not in a file, so in the strict model only a sync of that
// folder or of the file system makes them durable. Together with changesData and isSync this
// splits the kinds into three groups without overlap; a new kind has to join one of them.
bool DiskEvent::changesNames() const {
  return kind == Kind::create || kind == Kind::rename || kind == Kind::unlink || kind == Kind::makeDirectory ||
         kind == Kind::removeDirectory;
}

// Attributes count as data here because a sync of the file covers them. journalStates sorts
// truncations and attributes differently, among the metadata.
bool DiskEvent::changesData() const { return kind == Kind::write || kind == Kind::truncate || kind == Kind::attributes; }

bool DiskEvent::isSync() const {
  return kind == Kind::syncFile || kind == Kind::waitForWriteback || kind == Kind::syncDirectory ||
         kind == Kind::syncFileSystem;
}

// The text becomes part of a crash state's variant, so it names the call well enough to find it in
// the recorded sequence.
std::string DiskEvent::describe() const {
  switch (kind) {
    case Kind::create: return "create " + path;
    case Kind::write: return "write " + std::to_string(bytes.size()) + " bytes to file " + std::to_string(file);
    case Kind::truncate: return "truncate file " + std::to_string(file);
    case Kind::attributes: return "set attributes of file " + std::to_string(file);
    case Kind::rename: return "rename " + path + " to " + target;
    case Kind::unlink: return "remove " + path;
    case Kind::makeDirectory: return "make folder " + path;
    case Kind::removeDirectory: return "remove folder " + path;
    case Kind::syncFile: return "sync file " + std::to_string(file);
    case Kind::waitForWriteback: return "wait for the write-out of file " + std::to_string(file);
    case Kind::syncDirectory: return "sync folder '" + path + "'";
    case Kind::syncFileSystem: return "sync the file system";
  }
  return "?";
}

// Takes the starting tree as the base for all replays: folders by name, files by number with their
// contents. The root is made canonical because relativeFolder compares it with paths from the
// kernel, in which links are already resolved.
CrashRecorder::CrashRecorder(const stdfs::path& root, platform::DurabilityOrder claimed)
    : root_(stdfs::canonical(root)), claimed_(claimed) {
  std::vector<stdfs::path> entries;
  for (const auto& entry : stdfs::recursive_directory_iterator(root_)) entries.push_back(entry.path());
  // Directory iteration has no fixed order. Sorting gives the files the same numbers on each run
  // and puts a folder before what it holds.
  std::sort(entries.begin(), entries.end());
  for (const stdfs::path& entry : entries) {
    const std::string rel = entry.lexically_relative(root_).generic_string();
    // lstat does not follow links, so a link shows up as one and is refused below; the images can
    // only describe folders and regular files.
    const auto status = platform::realFileSystem().lstat(entry.string());
    if (!status) throw std::runtime_error("cannot read " + entry.string());
    if (status->kind == platform::FileKind::directory) {
      initial_.folders.push_back(rel);
      continue;
    }
    if (status->kind != platform::FileKind::regular) throw std::runtime_error("not a regular file: " + rel);
    std::ifstream in(entry, std::ios::binary);
    // The contents, initial_.files and fileCount_ grow in step, so a file's number is its index in
    // both lists.
    initialContents_.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    initial_.files.push_back({.writes = {}, .keepsInitial = true, .permissions = status->permissions,
                              .modified = status->modified});
    // Two maps start out equal: initial_.names stays as the base for replay, while names_ follows
    // the calls of the run.
    initial_.names[rel] = fileCount_;
    names_[rel] = fileCount_++;
  }
}

// Asks the kernel where an open folder is now, so the answer also holds after the folder was
// renamed. An empty text is the root, and no value means a folder outside it or a descriptor that
// cannot be resolved.
std::optional<std::string> CrashRecorder::relativeFolder(int folderFd) const {
  std::error_code error;
  const stdfs::path folder = stdfs::read_symlink("/proc/self/fd/" + std::to_string(folderFd), error);
  if (error) return std::nullopt;
  if (folder == root_) return std::string();
  const std::string rel = folder.lexically_relative(root_).generic_string();
  // A path outside the root turns relative by climbing: for root /t/r the folder /t/x gives
  // "../x".
  if (rel.empty() || rel.starts_with("..")) return std::nullopt;
  return rel;
}

std::optional<std::string> CrashRecorder::relative(const platform::Place& at) const {
  if (at.folder) {
    const auto folder = relativeFolder(at.folder->fd());
    if (!folder) return std::nullopt;
    return joined(*folder, at.name);
  }
  // Without a folder handle the name is taken from the current directory, and "." and ".." are
  // resolved in the text alone, without looking at the disk.
  const stdfs::path path = stdfs::absolute(at.name).lexically_normal();
  const std::string rel = path.lexically_relative(root_).generic_string();
  if (rel.empty() || rel == "." || rel.starts_with("..")) return std::nullopt;
  return rel;
}

// The callers hold mutex_. An event's position in events_ is its identity from then on: the images
// refer to writes by it, and replay's flags are counted by it.
void CrashRecorder::record(DiskEvent event) { events_.push_back(std::move(event)); }

// Changes outside the root cannot be part of an image, so they are kept apart as text and do not
// vanish unnoticed.
void CrashRecorder::outsideCall(const std::string& what, const platform::Place& at) {
  outside_.push_back(what + " " + at.name);
}

platform::SysResult<int> CrashRecorder::openRegularForRead(const platform::Place& at) {
  std::lock_guard lock(mutex_);
  auto opened = real().openRegularForRead(at);
  if (opened) {
    const auto rel = relative(at);
    // Reading is no event, but the descriptor is remembered, because a file may be synced through
    // a descriptor that was opened for reading.
    if (rel && names_.contains(*rel)) openFiles_[*opened] = names_[*rel];
  }
  return opened;
}

// The real call does not tell whether it made the file, so names_ decides: a known name just gets
// its descriptor noted, while an unknown one gets a new file number and a create event.
platform::SysResult<int> CrashRecorder::openForAppend(const platform::Place& at, std::uint32_t permissions) {
  std::lock_guard lock(mutex_);
  auto opened = real().openForAppend(at, permissions);
  if (!opened) return opened;
  const auto rel = relative(at);
  if (!rel) {
    outsideCall("open for appending", at);
  } else if (names_.contains(*rel)) {
    openFiles_[*opened] = names_[*rel];
  } else {
    const int file = fileCount_++;
    names_[*rel] = file;
    openFiles_[*opened] = file;
    record({.kind = Kind::create, .path = *rel, .file = file, .permissions = permissions});
  }
  return opened;
}

platform::SysStatus CrashRecorder::writeAll(int fd, const void* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  const platform::SysStatus written = real().writeAll(fd, data, size);
  if (written && size > 0) {
    if (const auto file = openFiles_.find(fd); file != openFiles_.end()) {
      // The bytes are copied, because the caller may reuse its buffer long before materialize
      // writes them out again.
      record({.kind = Kind::write, .file = file->second, .bytes = std::string(static_cast<const char*>(data), size)});
    } else {
      outside_.push_back("write to descriptor " + std::to_string(fd));
    }
  }
  return written;
}

// Only records the sync and reports success; nothing is forced to the disk. What a sync protects
// is worked out later from the order of the events, so the recorded run needs no real one.
platform::SysStatus CrashRecorder::sync(int fd) {
  std::lock_guard lock(mutex_);
  if (const auto file = openFiles_.find(fd); file != openFiles_.end()) {
    record({.kind = Kind::syncFile, .file = file->second});
  }
  return {};
}

platform::SysStatus CrashRecorder::waitForWriteback(int fd) {
  std::lock_guard lock(mutex_);
  if (const auto file = openFiles_.find(fd); file != openFiles_.end()) {
    record({.kind = Kind::waitForWriteback, .file = file->second});
  }
  return {};
}

// The descriptor is not looked at: this sync covers each file and folder under the root in both
// models.
platform::SysStatus CrashRecorder::syncFileSystem(int) {
  std::lock_guard lock(mutex_);
  record({.kind = Kind::syncFileSystem});
  return {};
}

platform::SysStatus CrashRecorder::syncDirectory(const platform::DirectoryHandle& folder) {
  std::lock_guard lock(mutex_);
  if (const auto rel = relativeFolder(folder.fd())) record({.kind = Kind::syncDirectory, .path = *rel});
  return {};
}

platform::SysStatus CrashRecorder::close(int fd) {
  std::lock_guard lock(mutex_);
  // The number is forgotten under the same lock as the close. The kernel may give it to another
  // file at once, and writes to that one would otherwise be booked on the old file.
  openFiles_.erase(fd);
  return real().close(fd);
}

platform::SysResult<int> CrashRecorder::createExclusive(const platform::Place& at, std::uint32_t permissions) {
  std::lock_guard lock(mutex_);
  auto created = real().createExclusive(at, permissions);
  if (!created) return created;
  if (const auto rel = relative(at)) {
    // A name created again after its removal gets a new number, so the old and the new file stay
    // apart when only some of the calls survive.
    const int file = fileCount_++;
    names_[*rel] = file;
    openFiles_[*created] = file;
    record({.kind = Kind::create, .path = *rel, .file = file, .permissions = permissions});
  } else {
    outsideCall("create", at);
  }
  return created;
}

platform::SysStatus CrashRecorder::setPermissions(int fd, std::uint32_t permissions) {
  std::lock_guard lock(mutex_);
  const platform::SysStatus set = real().setPermissions(fd, permissions);
  if (const auto file = openFiles_.find(fd); set && file != openFiles_.end()) {
    record({.kind = Kind::attributes, .file = file->second, .permissions = permissions});
  }
  return set;
}

platform::SysStatus CrashRecorder::setOwner(int fd, std::uint32_t owner, std::uint32_t group) {
  std::lock_guard lock(mutex_);
  const platform::SysStatus set = real().setOwner(fd, owner, group);
  if (const auto file = openFiles_.find(fd); set && file != openFiles_.end()) {
    // The event carries no owner, so replay changes nothing in the image. It still counts as a
    // change of metadata, which in the journal model can carry the file's earlier writes with it.
    record({.kind = Kind::attributes, .file = file->second});
  }
  return set;
}

platform::SysStatus CrashRecorder::setTimes(int fd, platform::FileTime accessed, platform::FileTime modified) {
  std::lock_guard lock(mutex_);
  const platform::SysStatus set = real().setTimes(fd, accessed, modified);
  if (const auto file = openFiles_.find(fd); set && file != openFiles_.end()) {
    // Only the modification time is recorded; the images have no place for the access time.
    record({.kind = Kind::attributes, .file = file->second, .modified = modified});
  }
  return set;
}

platform::SysStatus CrashRecorder::truncate(int fd) {
  std::lock_guard lock(mutex_);
  const platform::SysStatus cut = real().truncate(fd);
  if (const auto file = openFiles_.find(fd); cut && file != openFiles_.end()) {
    record({.kind = Kind::truncate, .file = file->second});
  }
  return cut;
}

platform::SysStatus CrashRecorder::publishNoReplace(const platform::Place& from, const platform::Place& to) {
  std::lock_guard lock(mutex_);
  const platform::SysStatus moved = real().publishNoReplace(from, to);
  if (!moved) return moved;
  const auto relFrom = relative(from);
  const auto relTo = relative(to);
  if (!relFrom || !relTo) {
    outsideCall("publish", to);
    return moved;
  }
  // The number -1 marks a name that is not known as a file, such as a folder. The events keep it,
  // and replay leaves the target name alone for it.
  const int file = names_.contains(*relFrom) ? names_[*relFrom] : -1;
  names_.erase(*relFrom);
  names_[*relTo] = file;
  record({.kind = Kind::rename, .path = *relFrom, .target = *relTo, .file = file});
  return moved;
}

platform::SysStatus CrashRecorder::rename(const platform::Place& from, const platform::Place& to) {
  // A rename that replaces is recorded as a move; the replaced file's name
  // goes with it.
  return publishNoReplace(from, to);
}

platform::SysStatus CrashRecorder::unlink(const platform::Place& at) {
  std::lock_guard lock(mutex_);
  const platform::SysStatus removed = real().unlink(at);
  if (!removed) return removed;
  if (const auto rel = relative(at)) {
    // The number has to be looked up before the name is erased; replay needs it to tell which file
    // the name stood for.
    const int file = names_.contains(*rel) ? names_[*rel] : -1;
    names_.erase(*rel);
    record({.kind = Kind::unlink, .path = *rel, .file = file});
  } else {
    outsideCall("remove", at);
  }
  return removed;
}

std::vector<platform::SysStatus> CrashRecorder::unlinkAll(std::span<const platform::Place> places,
                                                          const RemovalCheck& mayRemove) {
  // One at a time, each recorded, the check just before its removal.
  std::vector<platform::SysStatus> results;
  for (std::size_t i = 0; i < places.size(); ++i) {
    // The lock is taken inside unlink and is not held while mayRemove runs. A refused place gets
    // ECANCELED, so the results stay index for index with the places.
    results.push_back(mayRemove(i) ? unlink(places[i]) : platform::SysStatus(std::unexpected(ECANCELED)));
  }
  return results;
}

platform::SysStatus CrashRecorder::chmod(const platform::Place& at, std::uint32_t permissions) {
  std::lock_guard lock(mutex_);
  const platform::SysStatus set = real().chmod(at, permissions);
  if (!set) return set;
  const auto rel = relative(at);
  // Folders are not in names_, so a change of permissions on one under the root is neither
  // recorded nor listed as outside.
  if (rel && names_.contains(*rel)) {
    record({.kind = Kind::attributes, .file = names_[*rel], .permissions = permissions});
  } else if (!rel) {
    outsideCall("change the permissions of", at);
  }
  return set;
}

platform::SysStatus CrashRecorder::makeDirectory(const platform::Place& at, std::uint32_t permissions) {
  std::lock_guard lock(mutex_);
  return recordFolder(Kind::makeDirectory, at, real().makeDirectory(at, permissions));
}

platform::SysStatus CrashRecorder::removeDirectory(const platform::Place& at) {
  std::lock_guard lock(mutex_);
  return recordFolder(Kind::removeDirectory, at, real().removeDirectory(at));
}

// The real call has already been made when this runs, as an argument and under the caller's lock;
// a failed one leaves no event.
platform::SysStatus CrashRecorder::recordFolder(Kind kind, const platform::Place& at, platform::SysStatus done) {
  if (!done) return done;
  if (const auto rel = relative(at)) {
    record({.kind = kind, .path = *rel});
  } else {
    outsideCall(kind == Kind::makeDirectory ? "make folder" : "remove folder", at);
  }
  return done;
}

// Builds the tree that results if just the flagged calls reached the disk. Flag i belongs to event
// i, and a list shorter than events_ means the power went before the rest. It works on a copy of
// the starting tree and takes no lock, so recording has to be over.
DiskImage CrashRecorder::replay(const std::vector<bool>& kept) const {
  DiskImage image = initial_;
  // A file the run made holds nothing until a kept call gives it bytes.
  image.files.resize(static_cast<std::size_t>(fileCount_), {.writes = {}, .keepsInitial = false, .permissions = 0600,
                                                            .modified = {}});
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!kept[i]) continue;
    const DiskEvent& event = events_[i];
    DiskImage::File* file = event.file >= 0 ? &image.files[static_cast<std::size_t>(event.file)] : nullptr;
    switch (event.kind) {
      case Kind::create:
        *file = {.writes = {}, .keepsInitial = false, .permissions = event.permissions.value_or(0600), .modified = {}};
        image.names[event.path] = event.file;
        break;
      case Kind::write:
        // Stores the event's number and not its bytes, which keeps the images small and lets
        // imageKey compare contents by numbers.
        file->writes.push_back(static_cast<int>(i));
        break;
      case Kind::truncate:
        // Cutting to nothing drops the starting contents as well as the writes kept so far; later
        // writes begin an empty file.
        file->writes.clear();
        file->keepsInitial = false;
        break;
      case Kind::attributes:
        if (event.permissions) file->permissions = *event.permissions;
        if (event.modified) file->modified = event.modified;
        break;
      case Kind::rename:
        // Kept without the file's creation the new name still holds the
        // file, with whatever of its data survived.
        if (const auto from = image.names.find(event.path); from != image.names.end() && from->second == event.file) {
          image.names.erase(from);
        }
        if (event.file >= 0) image.names[event.target] = event.file;
        break;
      case Kind::unlink:
        // With some calls lost the name may hold another file. Say x held file 0, was removed and
        // then given to file 2 by a rename, and only the later removal of file 2 survived: x still
        // holds file 0 and must stay.
        if (const auto at = image.names.find(event.path); at != image.names.end() && at->second == event.file) {
          image.names.erase(at);
        }
        break;
      case Kind::makeDirectory:
        image.folders.push_back(event.path);
        break;
      case Kind::removeDirectory:
        std::erase(image.folders, event.path);
        break;
      case Kind::syncFile:
      case Kind::waitForWriteback:
      case Kind::syncDirectory:
      case Kind::syncFileSystem:
        break;
    }
  }
  return image;
}

namespace {

// What tells two images apart: each name with what its file holds.
std::string imageKey(const DiskImage& image) {
  std::string key;
  for (const auto& [name, index] : image.names) {
    const DiskImage::File& file = image.files[static_cast<std::size_t>(index)];
    // A file with its starting contents is told apart by its number, since each has contents of
    // its own. For others "-" is enough: the same writes give the same bytes. The zero byte ends
    // the name, as no path can contain one.
    key += name + '\0' + (file.keepsInitial ? std::to_string(index) : "-") + ':';
    for (const int write : file.writes) key += std::to_string(write) + ',';
    key += std::to_string(file.permissions) + ':' +
           (file.modified ? std::to_string(file.modified->seconds) + "." + std::to_string(file.modified->nanoseconds)
                          : "now") +
           '\n';
  }
  for (const std::string& folder : image.folders) key += folder + "/\n";
  return key;
}

// Collects states, each distinct tree once.
class StateSet {
 public:
  void add(std::size_t cut, std::string variant, DiskImage image) {
    // insert says whether the key is new. The first state with a given tree wins, and as the cuts
    // are tried in rising order, it is the one with the earliest cut.
    if (seen_.insert(imageKey(image)).second) {
      states_.push_back({.cut = cut, .variant = std::move(variant), .image = std::move(image)});
    }
  }
  // Moves the list out, so it is meant to be called once, at the end.
  std::vector<CrashState> take() { return std::move(states_); }

 private:
  std::set<std::string> seen_;
  std::vector<CrashState> states_;
};

}  // namespace

std::vector<CrashState> CrashRecorder::crashStates(PowerCutModel model) const {
  return model == PowerCutModel::strictPosix ? strictStates() : journalStates();
}

// In this model the calls that no sync covers yet may survive in any combination and any order.
// All combinations would double with each pending call, so a chosen set is tried at each cut:
// none, all, only names, only data, and each call alone.
std::vector<CrashState> CrashRecorder::strictStates() const {
  const std::size_t n = events_.size();
  // The first later sync that makes each call durable (n: none does).
  std::vector<std::size_t> durableAt(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    const DiskEvent& event = events_[i];
    if (event.isSync()) continue;
    // A sync of a file does not cover its name, and a sync of a folder does not cover the data of
    // its files. waitForWriteback covers nothing here.
    const auto covers = [&](const DiskEvent& sync, const std::string& folder) {
      if (sync.kind == Kind::syncFileSystem) return true;
      if (event.changesNames()) return sync.kind == Kind::syncDirectory && sync.path == folder;
      return sync.kind == Kind::syncFile && sync.file == event.file;
    };
    // A rename is durable once both its folders are.
    std::vector<std::string> folders{folderOf(event.path)};
    if (event.kind == Kind::rename) folders.push_back(folderOf(event.target));
    // Take create a.tmp (0), write (1), sync file (2), rename (3), sync folder (4). The write is
    // durable at 2, the creation and the rename at 4. Without a covering sync the search runs to
    // n, which no cut can exceed.
    std::size_t at = i;
    for (const std::string& folder : folders) {
      std::size_t j = i + 1;
      while (j < n && !covers(events_[j], folder)) ++j;
      at = std::max(at, j);
    }
    durableAt[i] = at;
  }
  StateSet states;
  // The cut is the number of calls that had returned when the power went, so n calls give n + 1
  // cuts, from the untouched tree to the finished run.
  for (std::size_t cut = 0; cut <= n; ++cut) {
    std::vector<bool> durable(cut, false);
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < cut; ++i) {
      if (events_[i].isSync()) continue;
      // A sync counts only if it lies before the cut. In the example above, cut 4 holds the write
      // for certain but leaves the creation and the rename open; cut 5 holds all three.
      if (durableAt[i] < cut) {
        durable[i] = true;
      } else {
        pending.push_back(i);
      }
    }
    // Lays a choice over the pending calls only; the durable ones are kept in each variant.
    const auto with = [&](const std::function<bool(const DiskEvent&, std::size_t)>& keep) {
      std::vector<bool> kept = durable;
      for (const std::size_t i : pending) kept[i] = keep(events_[i], i);
      return replay(kept);
    };
    states.add(cut, "every call not yet durable lost", replay(durable));
    // With nothing pending the other variants would all give the tree just added.
    if (pending.empty()) continue;
    states.add(cut, "every call kept", with([](const DiskEvent&, std::size_t) { return true; }));
    states.add(cut, "names kept, data lost", with([](const DiskEvent& e, std::size_t) { return e.changesNames(); }));
    states.add(cut, "data kept, names lost", with([](const DiskEvent& e, std::size_t) { return e.changesData(); }));
    for (const std::size_t alone : pending) {
      states.add(cut, "kept alone: " + events_[alone].describe(),
                 with([alone](const DiskEvent&, std::size_t i) { return i == alone; }));
    }
  }
  return states.take();
}

// In this model changes of names and attributes reach the disk in the order they were made, so the
// survivors are always an unbroken run from the start. Written data is looked at apart: it
// survives by a sync, or together with a later metadata change of its own file.
std::vector<CrashState> CrashRecorder::journalStates() const {
  const std::size_t n = events_.size();
  const auto isMetadata = [](const DiskEvent& event) {
    return event.changesNames() || event.kind == Kind::truncate || event.kind == Kind::attributes;
  };
  // Waiting for the write-out brings data to the disk but commits no metadata, so it makes nothing
  // durable until a commit follows.
  const auto commits = [](const DiskEvent& event) { return event.isSync() && event.kind != Kind::waitForWriteback; };
  // Each call's place among the metadata calls, counted from 1 (0: not one).
  std::vector<std::size_t> metadataRank(n, 0);
  // Create, write, rename get the ranks 1, 0, 2, so "the first k metadata calls" becomes a
  // comparison of ranks.
  for (std::size_t i = 0, rank = 0; i < n; ++i) {
    if (isMetadata(events_[i])) metadataRank[i] = ++rank;
  }
  // For each write: the first later call that makes it durable whatever
  // else survives (a sync of its file or of the file system, or a commit
  // after its write-out was waited for), and its file's first later change
  // of metadata, which takes the data with it.
  std::vector<std::size_t> durableAt(n, n);
  std::vector<std::size_t> ownMetadataAt(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (events_[i].kind != Kind::write) continue;
    bool waited = false;
    // The search may stop at the sync that makes the write durable: a metadata change found after
    // it would add nothing, as the write is kept at any cut beyond that sync.
    for (std::size_t j = i + 1; j < n && durableAt[i] == n; ++j) {
      const DiskEvent& later = events_[j];
      const bool ownFile = later.file == events_[i].file;
      if (later.kind == Kind::syncFileSystem || (later.kind == Kind::syncFile && ownFile) || (waited && commits(later))) {
        durableAt[i] = j;
      }
      if (later.kind == Kind::waitForWriteback && ownFile) waited = true;
      if (ownFile && isMetadata(later) && ownMetadataAt[i] == n) ownMetadataAt[i] = j;
    }
  }
  StateSet states;
  std::size_t metadataBefore = 0;  // metadata calls before the cut
  std::size_t committed = 0;       // of them, those a commit before the cut holds
  for (std::size_t cut = 0; cut <= n; ++cut) {
    if (cut > 0 && isMetadata(events_[cut - 1])) ++metadataBefore;
    // Any commit holds all metadata changes made before it, even a sync of a different file,
    // because they share one order.
    if (cut > 0 && commits(events_[cut - 1])) committed = metadataBefore;
    // Tries each possible end of the surviving run. Create a.tmp, write, rename, cut 3 and no
    // commit gives three: nothing, an empty a.tmp, and the renamed file with its data, since the
    // rename is the write's own metadata change.
    for (std::size_t prefix = committed; prefix <= metadataBefore; ++prefix) {
      std::vector<bool> kept(cut, false);
      std::size_t last = 0;
      for (std::size_t i = 0; i < cut; ++i) {
        if (metadataRank[i] != 0 && metadataRank[i] <= prefix) {
          kept[i] = true;
          last = i;
        } else if (events_[i].kind == Kind::write) {
          const std::size_t own = ownMetadataAt[i];
          // The write stays if its sync came before the cut, or if its file's next metadata change
          // came before the cut and is among the survivors.
          kept[i] = durableAt[i] < cut || (own < cut && metadataRank[own] <= prefix);
        }
      }
      const std::string variant = prefix == 0 ? "no change of names or attributes kept"
                                              : "names and attributes kept up to: " + events_[last].describe();
      states.add(cut, variant, replay(kept));
    }
  }
  return states.take();
}

// Writes an image to the disk as a real tree for a recovery to run on. Nothing already under the
// root is cleared, so each image needs an empty one.
void CrashRecorder::materialize(const DiskImage& image, const stdfs::path& root) const {
  for (const std::string& folder : image.folders) stdfs::create_directories(root / folder);
  for (const auto& [name, index] : image.names) {
    const DiskImage::File& file = image.files[static_cast<std::size_t>(index)];
    const stdfs::path path = root / asLeftByGoneProcess(name);
    // An image can hold a file whose folder's creation was lost, so the folder is made here when
    // it is not in the list.
    stdfs::create_directories(path.parent_path());
    {
      // The inner block closes the stream before permissions and times are set. Bytes flushed
      // afterwards would move the modification time, and read-only permissions must not come
      // before the writing.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      if (file.keepsInitial) out << initialContents_[static_cast<std::size_t>(index)];
      // The writes follow one another in the order of the calls, each added at the end of what is
      // there.
      for (const int write : file.writes) out << events_[static_cast<std::size_t>(write)].bytes;
      if (!out) throw std::runtime_error("cannot lay out " + path.string());
    }
    ::chmod(path.c_str(), file.permissions);
    // Without a recorded time the file keeps the moment of its layout, which imageKey calls "now".
    if (file.modified) {
      const timespec times[2] = {{file.modified->seconds, file.modified->nanoseconds},
                                 {file.modified->seconds, file.modified->nanoseconds}};
      ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  }
}

}  // namespace tez::testing
