// SPDX-License-Identifier: Apache-2.0
#include "report/run_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <tuple>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/path.h"
#include "base/text.h"
#include "base/time_span.h"
#include "base/utf8.h"
#include "compress/copy.h"
#include "platform/system.h"
#include "report/trusted_folder.h"

namespace tez::report {
namespace {

using Json = nlohmann::ordered_json;

// Turns the figures of one run into two texts, a JSON document and Prometheus metrics, and holds
// the file steps for replacing a file on disk. Both texts are built from one RunFigures.
// settingEntries stores each setting's value as JSON text, which runReportJson parses back into
// the document and metricsText searches for the logs directory. lastSuccessIn recovers the time of
// the last good run from an earlier metrics text, so that text has to be read before it is
// replaced. replaceFileAtomically relies on createBeside for its temporary file.
constexpr std::string_view kPrefix = "tez_log_rotation_";
// Has to stay equal to kPrefix plus the family name metricsText gives this figure; if they part,
// lastSuccessIn no longer finds the line and the carried time is lost.
constexpr std::string_view kLastSuccess = "tez_log_rotation_last_success_timestamp_seconds";

Json countJson(const execute::CountAndBytes& figure) { return Json{{"files", figure.count}, {"bytes", figure.bytes}}; }

// Every text of the summary files goes through here: names are bytes, and
// one that is not UTF-8 is shown with U+FFFD as everywhere else.
Json text(std::string_view value) { return Json(utf8::lossy(value)); }

// The two plain overloads win over the template for strings and lists of strings, so their bytes
// pass through text(); the template hands other types, such as numbers and booleans, to Json
// unchanged.
Json settingValue(const std::string& value) { return text(value); }
Json settingValue(const std::vector<std::string>& values) {
  Json list = Json::array();
  for (const std::string& value : values) list.push_back(text(value));
  return list;
}
template <class T>
Json settingValue(const T& value) {
  return Json(value);
}

Json problemsJson(const std::vector<execute::PlaceProblem>& problems) {
  Json list = Json::array();
  for (const execute::PlaceProblem& problem : problems) {
    list.push_back(Json{{"path", text(problem.path)}, {"cause", text(problem.cause)}});
  }
  return list;
}

Json diskJson(const std::optional<DiskFigures>& disk) {
  // A moment that was not measured becomes JSON null, which a reader can tell from a volume with
  // zero bytes.
  if (!disk) return nullptr;
  return Json{{"sizeBytes", disk->size}, {"usedBytes", disk->used}, {"freeBytes", disk->free}};
}

// Milliseconds as seconds with exactly three decimals ("61.005"), built from
// the integer so no rounding of a binary fraction shows; never negative.
std::string secondsText(std::int64_t milliseconds) {
  // 61005 splits into 61 and 5, and the padding to three digits makes "61.005". Without the clamp
  // a negative duration would put a sign in both parts.
  const std::int64_t ms = std::max<std::int64_t>(0, milliseconds);
  return fmt::format("{}.{:03}", ms / 1000, ms % 1000);
}

Json momentJson(const std::string& time, std::int64_t seconds) {
  return Json{{"time", text(time)}, {"unixSeconds", seconds}};
}

// The text as valid UTF-8, a byte that is not part of it becoming U+FFFD.
std::string validUtf8(std::string_view text) {
  // Dumping with the replace handler swaps the bad bytes, where the default handler would throw;
  // parsing the result takes off the quotes and escapes the dump added.
  return Json::parse(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace)).get<std::string>();
}

// A label value of the text format: backslash, double quote and line feed
// escaped.
std::string labelValue(std::string_view text) {
  std::string value;
  // Going byte by byte is enough: the three escaped characters are ASCII, and in valid UTF-8 an
  // ASCII byte is never part of a longer character.
  for (const char c : validUtf8(text)) {
    if (c == '\\') value += "\\\\";
    else if (c == '"') value += "\\\"";
    else if (c == '\n') value += "\\n";
    else value += c;
  }
  return value;
}

// The value of one effective setting as text; empty when it is not a text.
std::string settingText(const RunFigures& figures, std::string_view key) {
  // The first entry with the key decides, and a key that is not there gives the empty text too.
  // jsonValue must be valid JSON, since the parse throws otherwise.
  for (const SettingEntry& entry : figures.settings) {
    if (entry.key != key) continue;
    const Json value = Json::parse(entry.jsonValue);
    return value.is_string() ? value.get<std::string>() : std::string();
  }
  return {};
}

// The name a configuration file gives a run: its base name less ".json",
// so /etc/tez-log-rotation/myapp.json is "myapp".
std::string configName(std::string_view configFile) {
  std::string_view name = path::baseName(configFile);
  // The size test keeps a file named just ".json" from ending up with an empty name.
  if (name.size() > 5 && name.ends_with(".json")) name.remove_suffix(5);
  return std::string(name);
}

// One metric family: its help, its type and its samples. Every sample
// carries the run's own labels first (the logs directory, and the
// configuration's name when a file was used), so the files of runs over
// different folders can be read side by side.
class MetricsWriter {
 public:
  explicit MetricsWriter(std::string runLabels) : runLabels_(std::move(runLabels)) {}
  void family(std::string_view name, std::string_view help) {
    text_ += fmt::format("# HELP {}{} {}\n# TYPE {}{} gauge\n", kPrefix, name, help, kPrefix, name);
    name_ = name;
  }
  void sample(std::int64_t value, std::string_view labels = {}) { sampleText(fmt::format("{}", value), labels); }
  // A value already in the format's text form, such as a decimal fraction.
  void sampleText(std::string_view value, std::string_view labels = {}) {
    // Doubled braces print as one, and the comma appears only when the sample has labels of its
    // own: value 3 with outcome="deleted" ends in {logs_dir="/data/logs",outcome="deleted"} 3. The
    // name is that of the latest family() call, so that call must come first.
    text_ += fmt::format("{}{}{{{}{}{}}} {}\n", kPrefix, name_, runLabels_, labels.empty() ? "" : ",", labels, value);
  }
  // Label values may hold names: valid UTF-8 as the format requires.
  std::string take() { return utf8::lossy(text_); }

 private:
  std::string runLabels_;
  std::string text_;
  // Only a view: the characters given to family() must outlive the samples that follow, as string
  // literals do.
  std::string_view name_;
};

}  // namespace

std::vector<SettingEntry> settingEntries(const config::Config& config, const config::ConfigSources& sources,
                                         const std::string& logFilePath) {
  std::vector<SettingEntry> entries;
  // One index runs through the field names, the field members and the sources, so the three must
  // keep the order of config::Field.
  for (std::size_t i = 0; i < config::kFieldCount; ++i) {
    const bool logPath = i == static_cast<std::size_t>(config::Field::LogFilePath);
    const Json value = logPath ? text(logFilePath)
                               : std::visit([&](auto member) { return settingValue(config.*member); },
                                            config::kFieldMembers[i]);
    // The plain dump() throws on invalid UTF-8; strings cannot trigger that here because
    // settingValue and text() have already replaced such bytes.
    entries.push_back({std::string(config::kFieldNames[i]), value.dump(),
                       std::string(config::sourceLabel(sources.at(i)))});
  }
  return entries;
}

void addRuleFigures(std::vector<execute::ActionResults::ByRule>& total,
                    const std::vector<execute::ActionResults::ByRule>& part) {
  // The total grows to the longer list and never shrinks. A part with one rule added to a total of
  // three changes the first and leaves the other two as they were.
  if (total.size() < part.size()) total.resize(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    for (const auto member : {&execute::ActionResults::ByRule::compressed, &execute::ActionResults::ByRule::deleted}) {
      (total[i].*member).count += (part[i].*member).count;
      (total[i].*member).bytes = saturatingAdd((total[i].*member).bytes, (part[i].*member).bytes);
    }
  }
}

namespace {

// Rule `position`'s figures; zero for a rule none of whose files was acted on.
execute::ActionResults::ByRule ruleFigures(const RunFigures& f, std::size_t position) {
  // Positions count from 1, so rule 1 is byRule[0]. Zero must not be passed: it would get through
  // the size test and then wrap around in the subtraction.
  return position <= f.actions.byRule.size() ? f.actions.byRule[position - 1] : execute::ActionResults::ByRule{};
}

// A rule's Match as one label value: its patterns joined by ", ".
std::string matchLabel(const std::vector<std::string>& match) {
  std::string joined;
  for (const std::string& pattern : match) {
    if (!joined.empty()) joined += ", ";
    joined += pattern;
  }
  return joined;
}

Json rulesJson(const RunFigures& f) {
  Json rules = Json::array();
  // ruleMatches sets how many rules are listed. The other two lists may be shorter, and a rule
  // beyond their end shows zeros. Positions start at 1, as in the rule label of the metrics, so
  // the two outputs can be matched.
  for (std::size_t i = 0; i < f.ruleMatches.size(); ++i) {
    Json match = Json::array();
    for (const std::string& pattern : f.ruleMatches[i]) match.push_back(text(pattern));
    const execute::ActionResults::ByRule figures = ruleFigures(f, i + 1);
    rules.push_back(Json{{"position", i + 1},
                         {"match", std::move(match)},
                         {"decided", i < f.ruleDecided.size() ? f.ruleDecided[i] : 0},
                         {"compressed", countJson(figures.compressed)},
                         {"deleted", countJson(figures.deleted)}});
  }
  return rules;
}

}  // namespace

std::int64_t RunFigures::bytesFreed() const {
  // Files that grew under compression count as nothing saved instead of lowering the sum. With 500
  // bytes deleted, 1000 compressed to 300 gives 1200 freed, while 1000 compressed to 1100 gives
  // 500.
  const std::int64_t saved = std::max<std::int64_t>(0, actions.compressed.bytes - actions.bytesAfterCompression);
  return saturatingAdd(actions.deleted.bytes, saved);
}

std::string runReportJson(const RunFigures& f) {
  Json settings = Json::object();
  for (const SettingEntry& entry : f.settings) {
    // The stored text is parsed so that a number or list appears as such in the document, not as a
    // quoted string.
    settings[utf8::lossy(entry.key)] = Json{{"value", Json::parse(entry.jsonValue)}, {"source", text(entry.source)}};
  }
  // A braced list of pairs that each start with a string becomes a JSON object, and ordered_json
  // keeps the keys in the order written here.
  Json document{
      {"program", "tez-log-rotation"},
      {"version", text(f.version)},
      {"start", momentJson(f.startTime, f.startSeconds)},
      {"end", momentJson(f.endTime, f.endSeconds)},
      {"durationSeconds", static_cast<double>(std::max<std::int64_t>(0, f.durationMilliseconds)) / 1000.0},
      {"mode", f.test ? "test" : "run"},
      {"settings", std::move(settings)},
      {"counts",
       Json{{"planned", f.planned},
            {"compressed", countJson(f.actions.compressed)},
            {"deleted", countJson(f.actions.deleted)},
            {"skipped", countJson(f.skipped)},
            {"failed", countJson(f.actions.failed)},
            {"excluded", countJson(f.excluded)},
            {"deletedForSpace", countJson(f.retention)},
            {"emptyFoldersRemoved", f.emptyFoldersRemoved.count}}},
      {"bytes",
       Json{{"beforeCompression", f.actions.compressed.bytes},
            {"afterCompression", f.actions.bytesAfterCompression},
            {"freed", f.bytesFreed()}}},
      {"failures", problemsJson(f.failures)},
      {"unreadable", problemsJson(f.unreadable)},
      {"disk", Json{{"before", diskJson(f.diskBefore)}, {"after", diskJson(f.diskAfter)}}},
      {"spaceRetention",
       Json{{"active", f.retentionActive},
            {"sizeTargetReached", f.sizeTargetReached},
            {"freeTargetReached", f.freeTargetReached}}},
      {"stopped", f.stopped},
      {"notTaken", f.notTaken},
      {"exitCode", f.exitCode},
  };
  // Added afterwards because the key is left out when the figure is not set: a missing key means
  // it does not apply, a zero means no file was kept. The rules below follow the same pattern.
  if (f.keptNewest) document["counts"]["keptNewest"] = countJson(*f.keptNewest);
  if (!f.ruleMatches.empty()) document["rules"] = rulesJson(f);
  // Every text went through text(); the handler only keeps a slip from
  // ever ending the run.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string metricsText(const RunFigures& f, std::optional<std::int64_t> lastSuccess) {
  // Both values are escaped here because MetricsWriter puts the run labels into each sample
  // exactly as given.
  std::string runLabels = fmt::format("logs_dir=\"{}\"", labelValue(settingText(f, "LogsDir")));
  if (!f.configFile.empty()) runLabels += fmt::format(",config=\"{}\"", labelValue(configName(f.configFile)));
  MetricsWriter out(std::move(runLabels));
  out.family("last_run_files", "Files of the last run by outcome.");
  // The list is walked once for files and once for bytes, since the text format wants the samples
  // of one family together under its header. It holds pointers into `f`, which outlives it.
  std::vector<std::pair<std::string_view, const execute::CountAndBytes*>> outcomes = {
      {"compressed", &f.actions.compressed}, {"deleted", &f.actions.deleted}, {"skipped", &f.skipped},
      {"failed", &f.actions.failed},         {"excluded", &f.excluded},       {"deleted_for_space", &f.retention}};
  if (f.keptNewest) outcomes.emplace_back("kept_newest", &*f.keptNewest);
  for (const auto& [name, figure] : outcomes) out.sample(figure->count, fmt::format("outcome=\"{}\"", name));
  out.family("last_run_bytes", "Bytes of the files of the last run by outcome.");
  for (const auto& [name, figure] : outcomes) out.sample(figure->bytes, fmt::format("outcome=\"{}\"", name));
  out.family("last_run_compression_bytes", "Bytes of the compressed files before and after compression.");
  out.sample(f.actions.compressed.bytes, "stage=\"before\"");
  out.sample(f.actions.bytesAfterCompression, "stage=\"after\"");
  out.family("last_run_freed_bytes", "Bytes the last run freed.");
  out.sample(f.bytesFreed());
  out.family("last_run_unreadable_places", "Places of the logs directory the last run could not read.");
  out.sample(static_cast<std::int64_t>(f.unreadable.size()));
  out.family("last_run_empty_folders_removed", "Empty folders the last run removed.");
  out.sample(f.emptyFoldersRemoved.count);
  out.family("last_run_start_timestamp_seconds", "Start of the last run, seconds since the epoch.");
  out.sample(f.startSeconds);
  out.family("last_run_end_timestamp_seconds", "End of the last run, seconds since the epoch.");
  out.sample(f.endSeconds);
  out.family("last_run_success", "1 when no action of the last run failed and every place was read.");
  out.sample(f.succeeded() ? 1 : 0);
  out.family("last_run_exit_code", "Exit code of the last run.");
  out.sample(f.exitCode);
  // One family per figure: a volume's size, used and free bytes are not
  // parts of one sum.
  const std::pair<std::string_view, const std::optional<DiskFigures>*> moments[] = {{"before", &f.diskBefore},
                                                                                   {"after", &f.diskAfter}};
  const std::tuple<std::string_view, std::string_view, std::int64_t DiskFigures::*> figures[] = {
      {"disk_size_bytes", "Size of the logs volume before and after the last run.", &DiskFigures::size},
      {"disk_used_bytes", "Used bytes of the logs volume before and after the last run.", &DiskFigures::used},
      {"disk_free_bytes", "Free bytes of the logs volume before and after the last run.", &DiskFigures::free}};
  // With neither moment measured the disk families are left out, headers included; with only one,
  // each family has that single sample. Zeros would read as a real volume without space.
  if (f.diskBefore || f.diskAfter) {
    for (const auto& [name, help, member] : figures) {
      out.family(name, help);
      for (const auto& [moment, disk] : moments) {
        if (*disk) out.sample((**disk).*member, fmt::format("moment=\"{}\"", moment));
      }
    }
  }
  // A dry run changes nothing, so it is no successful rotation either.
  const std::optional<std::int64_t> success = f.succeeded() && !f.test ? std::optional(f.endSeconds) : lastSuccess;
  // A failed or dry run given 1700000000 writes 1700000000 again, so replacing the file does not
  // lose the time. With no earlier value the family is absent.
  if (success) {
    out.family("last_success_timestamp_seconds", "End of the last run without failures, seconds since the epoch.");
    out.sample(*success);
  }
  if (!f.ruleMatches.empty()) {
    // The member pointer picks count or bytes, so both families share one body. Each rule gets
    // both outcomes even when it acted on nothing, which keeps its series present from run to run.
    // A rule's labels look like rule="2",match="*.log, *.gz".
    const auto ruleFamily = [&](std::string_view name, std::string_view help, std::int64_t execute::CountAndBytes::*member) {
      out.family(name, help);
      for (std::size_t i = 0; i < f.ruleMatches.size(); ++i) {
        const execute::ActionResults::ByRule figures = ruleFigures(f, i + 1);
        const std::string labels =
            fmt::format("rule=\"{}\",match=\"{}\"", i + 1, labelValue(matchLabel(f.ruleMatches[i])));
        out.sample(figures.compressed.*member, labels + ",outcome=\"compressed\"");
        out.sample(figures.deleted.*member, labels + ",outcome=\"deleted\"");
      }
    };
    ruleFamily("last_run_rule_files", "Files of the last run each rule decided, by outcome.",
               &execute::CountAndBytes::count);
    ruleFamily("last_run_rule_bytes", "Bytes of the files of the last run each rule decided, by outcome.",
               &execute::CountAndBytes::bytes);
  }
  out.family("last_run_duration_seconds", "Wall time of the last run from its start to its end, in seconds.");
  // Goes through sampleText because sample() takes whole numbers only.
  out.sampleText(secondsText(f.durationMilliseconds));
  out.family("build_info", "The version of the program that wrote these figures; the value is always 1.");
  out.sample(1, fmt::format("version=\"{}\"", labelValue(f.version)));
  return out.take();
}

std::optional<std::int64_t> lastSuccessIn(std::string_view metrics) {
  for (const std::string_view line : splitLines(metrics)) {
    // Header lines start with "#" and drop out here. The size test makes sure there is a character
    // after the name for the lookup below.
    if (!line.starts_with(kLastSuccess) || line.size() <= kLastSuccess.size()) continue;
    // The value follows the last space: a label value may hold spaces, a
    // number never does.
    const char next = line[kLastSuccess.size()];
    // Only a space or an opening brace may end the name, so a longer metric name with the same
    // beginning is not taken for this one.
    if (next != ' ' && next != '{') continue;
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos || space < kLastSuccess.size()) continue;
    std::int64_t value = 0;
    const std::string_view number = trimSpace(line.substr(space + 1));
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole rest must be one integer: "12.5" stops at the point and an empty rest is an error.
    // Such a line is passed over and the search goes on.
    if (error == std::errc() && end == number.data() + number.size()) return value;
  }
  return std::nullopt;
}

Result<CreatedFile> createBeside(const platform::Place& target, const std::string& shown, std::uint32_t permissions,
                                 platform::FileSystem& fs) {
  // A collision with a fresh random name is already unlikely; several in a
  // row mean the folder refuses, not chance.
  constexpr int kAttempts = 16;
  // Only EEXIST leads to another draw; another error, such as a refused permission, would come
  // back with any name and ends the loop at once. After 16 collisions EEXIST itself is reported.
  int lastError = EEXIST;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    platform::Place temporary = target.sibling(compress::temporaryNameBeside(target.name));
    const auto created = fs.createExclusive(temporary, permissions);
    // The open descriptor passes to the caller, who has to close it and then rename or unlink the
    // place.
    if (created) return CreatedFile{std::move(temporary), *created};
    lastError = created.error();
    if (lastError != EEXIST) break;
  }
  return fail(Error::fromErrno(shown, lastError));
}

Status replaceFileAtomically(const std::string& path, std::string_view text, platform::FileSystem& fs) {
  const auto target = reachTrustedFolder(path, fs);
  if (!target) return fail(target.error());
  // Mode 0644 lets other accounts, such as the one a metrics collector runs under, read the
  // finished file.
  auto created = createBeside(*target, path, 0644, fs);
  if (!created) return fail(created.error());
  const platform::Place& temporary = created->place;
  const int fd = created->fd;
  // Holds the first error number, zero while all is well. Later steps are skipped once it is set,
  // but the close below runs either way.
  int failure = 0;
  if (auto written = fs.writeAll(fd, text.data(), text.size()); !written) failure = written.error();
  if (failure == 0) {
    // The sync comes before the rename so that after a crash the target's name does not lead to a
    // file whose content never reached the disk.
    if (auto synced = fs.sync(fd); !synced) failure = synced.error();
  }
  static_cast<void>(fs.close(fd));
  if (failure == 0) {
    // Until this succeeds the old file stays whole under its name. On failure the temporary is
    // removed and the error names the target.
    if (auto renamed = fs.rename(temporary, *target); !renamed) {
      static_cast<void>(fs.unlink(temporary));
      return fail(Error::fromErrno(path, renamed.error()));
    }
    return {};
  }
  static_cast<void>(fs.unlink(temporary));
  // A write or sync failure concerns the temporary, so the error names that file in the target's
  // folder.
  return fail(Error::fromErrno(path::join(path::folderOf(path), temporary.name), failure));
}

std::optional<std::string> readSmallFile(const platform::Place& at, platform::FileSystem& fs) {
  constexpr std::size_t kLimit = std::size_t{1024} * 1024;
  // Failing to open gives no value, while an empty file gives an empty text; callers can tell the
  // two apart.
  const auto opened = fs.openRegularForRead(at);
  if (!opened) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const auto got = fs.read(*opened, buffer, sizeof buffer);
    // The size is tested before each append, so the text can pass kLimit by at most one buffer
    // before reading stops.
    if (!got || *got == 0 || text.size() > kLimit) break;
    text.append(buffer, *got);
  }
  static_cast<void>(fs.close(*opened));
  return text;
}

}  // namespace tez::report
