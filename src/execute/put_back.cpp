// SPDX-License-Identifier: Apache-2.0
#include "execute/put_back.h"

#include <fmt/format.h>

#include <cerrno>
#include <set>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "base/remove.h"
#include "base/text.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/output.h"
#include "plan/folders.h"

namespace tez::execute {
namespace {

// The log queue holds twice this many lines: waiting for it to drain this
// often keeps every line out of the standard-error fallback.
constexpr std::size_t kLinesBetweenLogFlushes = 100;

// Tells each file's fate, keeping the log drained.
class Teller {
 public:
  void done(bool test, const std::string& originalShown) {
    const std::string_view label =
        test ? "Would put back a file an earlier run was removing: " : "Put back a file an earlier run was removing: ";
    logTagged(test ? LogTag::test : LogTag::info, std::string(label) + originalShown);
    console::writeOut(console::paint(console::kColorCyan, "  ↩   " + std::string(label)) + originalShown + "\n");
    counted();
  }
  void kept(AsideFate fate, const std::string& privateShown, std::string_view why) {
    const std::string text = fmt::format("A file an earlier run was removing is kept as {}: {}", privateShown, why);
    // An exclusion is the administrator's choice; the others are worth a look.
    if (fate == AsideFate::excluded) {
      console::report({.badge = console::Badge::info, .style = console::kColorCyan, .plain = text});
    } else {
      console::report({.badge = console::Badge::warning, .style = console::kOrangeBold, .plain = text});
    }
    counted();
  }

 private:
  void counted() {
    if (++lines_ % kLinesBetweenLogFlushes == 0) flushLogQueue();
  }
  std::size_t lines_ = 0;
};

// The pattern that keeps the file where it is: one matching its private
// name, or its own name (a rename would put a file under an excluded name).
const plan::Glob* exclusionOf(const plan::AsideFile& file, std::string_view privateName, const AsideName& aside,
                              const plan::Exclusions& exclusions) {
  if (exclusions.empty()) return nullptr;
  if (const plan::Glob* glob = exclusions.match(plan::pathBelowTop(*file.folder, privateName))) return glob;
  return aside.cut ? nullptr : exclusions.match(plan::pathBelowTop(*file.folder, aside.original));
}

struct Settled {
  AsideFate fate = AsideFate::failed;
  std::string why;               // for a file left
  platform::FileStatus back{};   // for a file put back: what bears its name now
};

// Renames the private name back, never over another file, and checks that
// what now bears the name is the file the walk saw (else it goes back).
Settled giveBack(const platform::Place& at, const platform::Place& back, const plan::AsideFile& file,
                 const std::string& originalPath, platform::FileSystem& fs) {
  if (auto published = fs.publishNoReplace(at, back); !published) {
    if (published.error() == EEXIST) return {.fate = AsideFate::nameTaken, .why = "its name is taken"};
    if (published.error() == ENOENT) {
      return {.fate = AsideFate::changed, .why = changedSinceScan(originalPath).text()};
    }
    return {.fate = AsideFate::failed, .why = Error::fromErrno(originalPath, published.error()).text()};
  }
  const auto now = fs.lstat(back);
  if (!now || !platform::sameFile(file.seen, *now)) {
    (void)fs.publishNoReplace(back, at);
    return {.fate = AsideFate::changed, .why = changedSinceScan(originalPath).text()};
  }
  return {.fate = AsideFate::putBack, .why = {}, .back = *now};
}

}  // namespace

std::vector<AsideFate> putBackAside(plan::ScanResult& scanned, const PutBackRules& rules, plan::ScanObserver& observer,
                                    platform::FileSystem& fs) {
  std::vector<AsideFate> fates;
  fates.reserve(scanned.aside.size());
  plan::FolderOpener folders(fs);
  Teller teller;
  // The names given back this run, so a dry run never promises one name twice.
  std::set<std::pair<const plan::WalkedFolder*, std::string>> claimed;
  for (const plan::AsideFile& file : scanned.aside) {
    const std::string_view privateName = path::baseName(file.path);
    const std::string privateShown = escapeControl(file.path);
    const auto aside = parseAsideName(privateName);
    const auto leave = [&](AsideFate fate, std::string_view why) {
      teller.kept(fate, privateShown, why);
      fates.push_back(fate);
    };
    if (!aside) {  // the walk records only names that read; kept as a guard
      leave(AsideFate::failed, "its name cannot be read back");
      continue;
    }
    if (const plan::Glob* glob = exclusionOf(file, privateName, *aside, rules.exclusions)) {
      leave(AsideFate::excluded, "it matches " + escapeControl(glob->pattern()));
      continue;
    }
    if (aside->cut) {
      leave(AsideFate::nameCut, "its name was too long to be kept whole in the private name");
      continue;
    }
    const std::string originalPath = file.path.substr(0, file.path.size() - privateName.size()) + aside->original;
    auto folder = folders.open(file.folder);
    if (!folder) {
      leave(AsideFate::failed, folder.error().text());
      continue;
    }
    const platform::Place at(*folder, std::string(privateName));
    const platform::Place back = at.sibling(aside->original);
    auto claim = std::pair{file.folder.get(), aside->original};
    Settled settled;
    const auto now = fs.lstat(at);
    if (!now || !platform::sameFile(file.seen, *now)) {
      settled = {.fate = AsideFate::changed, .why = changedSinceScan(file.path).text()};
    } else if (claimed.contains(claim) || fs.lstat(back)) {
      settled = {.fate = AsideFate::nameTaken, .why = "its name is taken"};
    } else if (rules.test) {
      settled = {.fate = AsideFate::putBack, .why = {}, .back = *now};
    } else {
      settled = giveBack(at, back, file, originalPath, fs);
    }
    if (settled.fate != AsideFate::putBack) {
      leave(settled.fate, settled.why);
      continue;
    }
    claimed.insert(std::move(claim));
    teller.done(rules.test, escapeControl(originalPath));
    fates.push_back(AsideFate::putBack);
    plan::judgeFile({.path = originalPath, .folder = file.folder, .seen = settled.back, .onNetworkVolume = false},
                    rules.scan, observer, fs, scanned);
  }
  flushLogQueue();
  return fates;
}

}  // namespace tez::execute
