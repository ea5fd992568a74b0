// SPDX-License-Identifier: Apache-2.0
// The configuration record, its defaults, the JSON configuration file (find,
// create, read), the source labels and the operations on extension lists.
// Preferences only: nothing here holds run state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "config/settings_table.h"
#include "platform/files.h"

namespace tez::config {

// Where a field's value came from; the later source wins.
enum class ValueSource { defaults, configFile, commandLine };
// The label the report shows: "Defaults", "Config" or "CLI".
std::string_view sourceLabel(ValueSource source);

// One source per field, every one ValueSource::defaults to begin with.
class ConfigSources {
 public:
  ConfigSources() { sources_.fill(ValueSource::defaults); }
  void set(Field field, ValueSource source) { sources_[static_cast<std::size_t>(field)] = source; }
  ValueSource get(Field field) const { return sources_[static_cast<std::size_t>(field)]; }
  ValueSource at(std::size_t index) const { return sources_.at(index); }

 private:
  std::array<ValueSource, kFieldCount> sources_;
};

// How the configuration file was found: named with the config option, or
// found in the standard places.
enum class LocationSource { configOption, autoDiscovered };

struct ConfigLocation {
  std::string path;
  LocationSource source = LocationSource::autoDiscovered;
};

// Half the given count of logical processors, held to 1..16.
std::int64_t workerCountForProcessors(int logicalProcessors);
// workerCountForProcessors of this process's processors; computed once.
std::int64_t defaultWorkerCount();
// The defaults: the record's initial values (the settings table's) with
// the ones this machine decides (the logs directory, the log path, the
// method and its level, the worker count); every call gives a record whose
// lists are its own. The worker count and the log path in it are computed
// once per process.
Config loadDefaults();

// $ProgramData/tez-log-rotation/tez-log-rotation.json when ProgramData holds
// more than white space; otherwise /etc/tez-log-rotation/... as root, else
// $HOME/.config/tez-log-rotation/tez-log-rotation.json. Read afresh on
// every call; never fails (a base that cannot be learned counts as empty).
std::string getDefaultConfigPath();
// The candidates searched when no path is given, in order: ProgramData's
// file (/etc/tez-log-rotation/... when ProgramData is blank), the home
// folder's .config file, the executable's folder, the working directory.
std::vector<std::string> configSearchCandidates();
// The given path, from the config option (not tested for existence); else
// the first candidate with any entry on disk (a status query succeeds),
// auto-discovered; else nothing.
std::optional<ConfigLocation> findConfigPath(const std::string& givenPath, platform::FileSystem& files);

// Writes encodeConfig(loadDefaults()) (the core fields) to a new file at the path, creating
// missing folders (0755) and the file (0644, both less the umask). Never
// replaces an entry already at the path, a dangling link included.
Status createConfigFile(const std::string& path, platform::FileSystem& files);
// The core fields of the record as the file holds them: two-space indent, one list element per
// line, "<", ">" and "&" escaped, invalid UTF-8 as U+FFFD, no final newline.
std::string encodeConfig(const Config& config);
// Reads the file and decodes it over the record; on error the record is
// unchanged and the error names the file. A final link is followed, then
// the open file is refused unless it is a regular file, owned by root or
// the effective user, writable by neither group nor others, and no larger
// than 1 MiB (checked before reading; at most 1 MiB + 1 bytes are read).
Status loadConfigFile(Config& config, const std::string& path, platform::FileSystem& files);
// Same rules, from text already read: one JSON object (no byte-order mark,
// no comments); keys matched without regard to case, the later member
// winning; unknown keys ignored; null keeps a text, integer or boolean and
// empties a list; a wrong kind (null inside a list included), a number
// written with a fraction or an exponent (5.0 included), or an integer
// beyond 64 bits fails the whole decode. On error the record is unchanged.
Status decodeConfig(Config& config, std::string_view json);
// A configuration key folded as keys are matched: Unicode simple case
// folding, where beyond ASCII only the Kelvin sign and the long s fold onto
// letters the keys use. Rules' keys are matched the same way.
std::string foldKey(std::string_view key);

// Same length and, position by position, equal after trimming white space
// and folding letter case as Unicode does (the Kelvin sign equals "k").
bool equalStringSlices(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Sets configFile for each field whose loaded value differs from the
// default (texts byte for byte, lists with equalStringSlices); leaves the
// other fields' sources.
void diffAgainstDefaults(ConfigSources& sources, const Config& loaded, const Config& defaults);
// Checks method and level (with their warnings), trims and lowers the
// overlap policy and the method.
void normalizeConfig(Config& config);

// Each entry trimmed, dropped when empty, given a leading "." and
// lower-cased; order and duplicates kept.
std::vector<std::string> normalizeExts(const std::vector<std::string>& entries);
// Blank text gives no entries; otherwise the pieces between commas,
// through normalizeExts.
std::vector<std::string> parseExtList(std::string_view text);
// True when the lower-cased name ends with an entry as stored (an empty
// entry matches every name); an empty list gives false.
bool hasAllowedExt(std::string_view fileName, const std::vector<std::string>& list);
// The DeleteFileTypes entries, in order and with repeats, that stand byte
// for byte in CompressFileTypes.
std::vector<std::string> overlapExts(const Config& config);

// The record before the command line is applied: defaults, then the
// configuration file (found by findConfigPath from the config option).
struct AssembledConfig {
  Config defaults;
  Config working;
  ConfigSources sources;
  // The file in use; empty when none was found or it failed to load.
  std::optional<ConfigLocation> location;
  // Why a file that was found, or named with the config option, could not
  // be used; its text names the file. A rotation run must not go on
  // without it: the defaults could delete what the file meant to keep.
  std::optional<Error> loadError;
  // A load failure's warning or notice could not be written to standard
  // error; the run is to end at once with exit code 0.
  bool stderrFailed = false;
};
// On a load failure sets loadError, writes the coloured warning to standard
// error and keeps the defaults; the notice that the run goes on with the
// defaults follows only when it is not a rotation run (a rotation run ends
// instead). On success marks the fields the file changed as configFile.
AssembledConfig assembleConfig(const std::string& configOption, bool rotationRun, platform::FileSystem& files);

// The console text for a run that ends on loadError: "\n", the red
// " [ ✖  Error   ]  Refusing to run without the configuration file:", a
// space, the error text and "\n".
std::string configRefusalText(const Error& loadError);

}  // namespace tez::config
