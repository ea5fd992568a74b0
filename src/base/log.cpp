// SPDX-License-Identifier: Apache-2.0
#include "base/log.h"

#include <atomic>
#include <string>

#include "base/text.h"
#include "base/time_stamp.h"
#include "platform/terminal.h"

namespace tez {
namespace {
// Null means no backend is installed. The pointer is only borrowed; nothing here deletes it.
std::atomic<LogBackend*> installedBackend{nullptr};
}  // namespace

// The release store pairs with the acquire loads below, so a thread that sees the pointer also
// sees the backend fully constructed.
void installLogBackend(LogBackend* backend) { installedBackend.store(backend, std::memory_order_release); }

void logTagged(LogTag tag, std::string_view text) {
  std::string message(logTagText(tag));
  message.append(text);
  logMessage(message);
}

void logMessage(std::string_view message) {
  // Loaded once into a local, so a removal between the test and the call cannot turn it null.
  if (LogBackend* backend = installedBackend.load(std::memory_order_acquire)) {
    backend->log(message);
    return;
  }
  fallbackLogMessage(message);
}

void logTaggedWhileOpen(LogTag tag, std::string_view text) {
  // logTagged loads the pointer again, so a backend removed just after this test still yields a
  // fallback line.
  if (installedBackend.load(std::memory_order_acquire) != nullptr) logTagged(tag, text);
}

void flushLogQueue() {
  if (LogBackend* backend = installedBackend.load(std::memory_order_acquire)) backend->flush();
}

void fallbackLogMessage(std::string_view message) {
  const std::string plain = stripANSI(message);
  // Taken once, so all pieces of a message carry the same stamp.
  const std::string stamp = timeStampNow();
  std::string out;
  for (std::string_view piece : splitLines(plain)) {
    out += "[";
    out += stamp;
    out += " Fallback]: ";
    out += piece;
    out += "\n";
  }
  platform::writeAll(platform::StdStream::err, out);
}

}  // namespace tez
