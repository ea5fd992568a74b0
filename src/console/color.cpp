// SPDX-License-Identifier: Apache-2.0
#include "console/color.h"

#include <array>
#include <atomic>
#include <random>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "console/output.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace tez::console {
namespace {

// Keeps one process-wide colour switch and wraps text in codes when it is on. initColorMode
// settles it with the first rule that applies: the flag, then NO_COLOR, then what the two standard
// streams can interpret. paint reads it anew on each call, so text built earlier keeps its form
// when the switch changes.
std::atomic<bool> colorSwitch{true};

constexpr std::array<std::string_view, 15> kRandomPalette = {
    "\033[31m", "\033[32m", "\033[33m", "\033[34m", "\033[35m", "\033[36m", "\033[38;5;208m", "\033[91m",
    "\033[92m", "\033[93m", "\033[94m", "\033[95m", "\033[96m", "\033[37m", "\033[97m"};

bool forcedByEnvironment() {
  const auto value = platform::getEnv("FORCE_COLOR");
  return value && !value->empty() && *value != "0" && *value != "false";
}

}  // namespace

void initColorMode(bool noColor, bool forceColor) {
  if (noColor) {
    colorSwitch = false;
    return;
  }
  if (auto value = platform::getEnv("NO_COLOR"); value && !value->empty()) {
    colorSwitch = false;
    return;
  }
  if (platform::interpretsCodes(platform::StdStream::out) || platform::interpretsCodes(platform::StdStream::err)) {
    colorSwitch = true;
    return;
  }
  colorSwitch = false;
  // Forcing cannot turn colour on: by now neither stream interprets codes, so it just earns the
  // warning.
  if (forceColor || forcedByEnvironment()) {
    writeErr(" [ Warning ]  ANSI colors are not supported in this console; using plain output.\n");
  }
}

bool colorEnabled() { return colorSwitch.load(std::memory_order_relaxed); }

void setColorEnabled(bool enabled) { colorSwitch = enabled; }

std::string paint(std::string_view codes, std::string_view text) {
  if (!colorEnabled()) return std::string(text);
  std::string out;
  out.reserve(codes.size() + text.size() + kColorReset.size());
  out.append(codes).append(text).append(kColorReset);
  return out;
}

std::string_view getRandomColor() {
  static Mutex generatorLock;
  static std::mt19937 generator GUARDED_BY(generatorLock){std::random_device{}()};
  // Both bounds are inclusive, so 15 entries give picks from 0 to 14.
  std::uniform_int_distribution<std::size_t> pick(0, kRandomPalette.size() - 1);
  // Each draw changes the generator's state, hence the lock.
  const MutexLock lock(generatorLock);
  return kRandomPalette[pick(generator)];
}

}  // namespace tez::console
