// SPDX-License-Identifier: Apache-2.0
#include "report/trusted_folder.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "base/text.h"
#include "platform/system.h"

namespace tez::report {
namespace {

// As many links as the kernel follows in one path: more mean a loop.
constexpr int kMaxLinks = 40;
constexpr std::uint32_t kGroupOrOthersWrite = 0022;
constexpr std::uint32_t kSticky = 01000;

bool trustedOwner(std::uint32_t owner) { return owner == 0 || owner == platform::effectiveUserId(); }

// Whether a user other than root and the one running could put another
// entry at a name in the folder: one who owns it, or one its write bits
// let in, unless the sticky bit keeps them off entries not their own.
bool othersMayReplace(const platform::FileStatus& folder) {
  if (!trustedOwner(folder.owner)) return true;
  return (folder.permissions & kGroupOrOthersWrite) != 0 && (folder.permissions & kSticky) == 0;
}

// The names of a path after its root; "." and empty pieces (repeated or
// closing separators) name nothing.
std::vector<std::string> piecesOf(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !path::isSeparator(path[i])) continue;
    const std::string_view piece = path.substr(start, i - start);
    if (!piece.empty() && piece != ".") pieces.emplace_back(piece);
    start = i + 1;
  }
  return pieces;
}

// One folder reached: its handle and its path as walked, for messages.
struct Reached {
  platform::SharedDirectory folder;
  std::string path;
};

class Walk {
 public:
  Walk(const std::string& given, platform::FileSystem& fs) : given_(given), fs_(fs) {}

  Result<platform::Place> run() {
    std::string full = given_;
    if (path::rootOf(full).empty()) {
      const std::string working = platform::workingDir();
      if (working.empty()) return fail(refused("the working directory cannot be learned"));
      full = path::join(working, full);
    }
    const std::string_view root = path::rootOf(full);
    std::vector<std::string> pieces = piecesOf(std::string_view(full).substr(root.size()));
    // A path that ends in a separator, "." or ".." (or is a root) names a
    // folder, whatever the names before it.
    std::size_t last = full.size();
    while (last > root.size() && !path::isSeparator(full[last - 1])) --last;
    const std::string_view lastPiece = std::string_view(full).substr(last);
    if (lastPiece.empty() || lastPiece == "." || lastPiece == "..") return fail(refused("is a folder"));
    const std::string name = pieces.back();
    pieces.pop_back();
    if (auto started = startAt(root); !started) return fail(started.error());
    pending_.assign(pieces.begin(), pieces.end());
    while (!pending_.empty()) {
      const std::string piece = std::move(pending_.front());
      pending_.pop_front();
      if (piece == "..") {
        // The parent of a folder reached is the one it was reached from:
        // a link's target was entered from its own start, never through
        // the link.
        if (chain_.size() > 1) chain_.pop_back();
        continue;
      }
      if (auto stepped = enter(piece); !stepped) return fail(stepped.error());
    }
    return platform::Place(chain_.back().folder, name);
  }

 private:
  Error refused(std::string_view reason) const { return Error(fmt::format("{}: {}", escapeControl(given_), reason)); }
  Error failedAt(const std::string& where, int err) const {
    return Error::wrap(escapeControl(given_) + ": ", Error::fromErrno(where, err));
  }

  // The administrator named the root, which is no link to judge.
  Status startAt(std::string_view root) {
    const std::string rootPath(root);
    auto opened = fs_.openDirectoryFollowingLinks(rootPath);
    if (!opened) return fail(failedAt(rootPath, opened.error()));
    chain_.clear();
    chain_.push_back({std::move(*opened), rootPath});
    return {};
  }

  Status enter(const std::string& piece) {
    const Reached& here = chain_.back();
    const std::string where = path::join(here.path, piece);
    auto opened = fs_.openDirectory(platform::Place(here.folder, piece));
    if (opened) {
      chain_.push_back({std::move(*opened), where});
      return {};
    }
    const int err = opened.error();
    if (err != ELOOP && err != ENOTDIR) return fail(failedAt(where, err));
    const auto link = fs_.lstat(platform::Place(here.folder, piece));
    if (!link || link->kind != platform::FileKind::symlink) return fail(failedAt(where, err));
    return follow(piece, *link);
  }

  Status follow(const std::string& piece, const platform::FileStatus& link) {
    const Reached& here = chain_.back();
    const auto folder = fs_.fstat(here.folder->fd());
    if (!folder) return fail(failedAt(here.path, folder.error()));
    if (othersMayReplace(*folder)) {
      return fail(refused(fmt::format("refused: folder {} may be written by another user and holds a link ({})",
                                      escapeControl(here.path), escapeControl(piece))));
    }
    if (!trustedOwner(link.owner)) {
      return fail(refused(fmt::format(
          "refused: folder {} holds a link ({}) owned by uid {}, not root or the user running the program",
          escapeControl(here.path), escapeControl(piece), link.owner)));
    }
    if (++links_ > kMaxLinks) return fail(failedAt(path::join(here.path, piece), ELOOP));
    const auto target = fs_.readLink(platform::Place(here.folder, piece));
    if (!target) return fail(failedAt(path::join(here.path, piece), target.error()));
    if (target->empty()) return fail(failedAt(path::join(here.path, piece), ENOENT));
    // The target's names are walked as any others, before the rest of the
    // path; a target with a root starts again from that root.
    const std::vector<std::string> pieces = piecesOf(std::string_view(*target).substr(path::rootOf(*target).size()));
    if (!path::rootOf(*target).empty()) {
      if (auto started = startAt(path::rootOf(*target)); !started) return fail(started.error());
    }
    pending_.insert(pending_.begin(), pieces.begin(), pieces.end());
    return {};
  }

  const std::string& given_;
  platform::FileSystem& fs_;
  std::vector<Reached> chain_;
  std::deque<std::string> pending_;
  int links_ = 0;
};

}  // namespace

Result<platform::Place> reachTrustedFolder(const std::string& path, platform::FileSystem& fs) {
  return Walk(path, fs).run();
}

}  // namespace tez::report
