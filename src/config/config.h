// The configuration record, its defaults, the JSON configuration file (find,
// create, read), the source labels and the operations on extension lists.
// Preferences only: nothing here holds run state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tez::config {

// The fifteen fields, in this order: the file is written in it, the report
// lists it and ConfigSources follows it. Field names are the JSON keys.
struct Config {
  std::string LogsDir;
  std::string LogFilePath;
  std::string CompressMethod;
  std::int64_t CompressLevel = 0;
  std::int64_t CompressAfterDays = 0;
  std::int64_t DeleteAfterDays = 0;
  std::int64_t WorkerCount = 0;
  std::vector<std::string> CompressFileTypes;
  std::vector<std::string> DeleteFileTypes;
  std::string OverlapPolicy;
  std::int64_t PostCompressDeleteDays = 0;
  std::int64_t RotateSizeMB = 0;
  std::int64_t RotateMaxBackups = 0;
  std::int64_t RotateMaxAgeDays = 0;
  bool RotateCompress = false;

  bool operator==(const Config&) const = default;
};

inline constexpr std::size_t kFieldCount = 15;
// The field names (= JSON keys = option names) in field order.
inline constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "LogsDir",       "LogFilePath",       "CompressMethod",         "CompressLevel", "CompressAfterDays",
    "DeleteAfterDays", "WorkerCount",     "CompressFileTypes",      "DeleteFileTypes", "OverlapPolicy",
    "PostCompressDeleteDays", "RotateSizeMB", "RotateMaxBackups", "RotateMaxAgeDays", "RotateCompress"};

enum class Field : std::size_t {
  LogsDir, LogFilePath, CompressMethod, CompressLevel, CompressAfterDays, DeleteAfterDays, WorkerCount,
  CompressFileTypes, DeleteFileTypes, OverlapPolicy, PostCompressDeleteDays, RotateSizeMB, RotateMaxBackups,
  RotateMaxAgeDays, RotateCompress
};

// One label per field: "Defaults", "Config" or "CLI".
class ConfigSources {
 public:
  ConfigSources() { labels_.fill("Defaults"); }
  void set(Field field, std::string_view label) { labels_[static_cast<std::size_t>(field)] = label; }
  std::string_view get(Field field) const { return labels_[static_cast<std::size_t>(field)]; }
  std::string_view at(std::size_t index) const { return labels_.at(index); }

 private:
  std::array<std::string_view, kFieldCount> labels_;
};

// Where the configuration file came from: "CLI" (the config option) or
// "Auto" (found in the standard places).
struct ConfigLocation {
  std::string path;
  std::string source;
};

// Half the logical processors, held to 1..16; computed once.
std::int64_t defaultWorkerCount();
// The defaults; every call gives a record whose lists are its own.
Config loadDefaults();

// $ProgramData/tez-log-rotation/tez-log-rotation.json when ProgramData holds
// more than white space; otherwise /etc/... as root, else
// $HOME/.config/tez-log-rotation/tez-log-rotation.json.
std::string getDefaultConfigPath();
// The candidates searched when no path is given, in order.
std::vector<std::string> configSearchCandidates();
// The given path labelled "CLI"; else the first candidate that exists,
// labelled "Auto"; else nothing.
std::optional<ConfigLocation> findConfigPath(const std::string& givenPath);

Status createConfigFile(const std::string& path);
// The defaults as the file holds them (two-space indent, no final newline).
std::string encodeConfig(const Config& config);
// Decodes the file over the record; on error the record is unchanged.
Status loadConfigFile(Config& config, const std::string& path);
// Same rules, from text already read (used by the reader and by tests).
Status decodeConfig(Config& config, std::string_view json);

bool equalStringSlices(const std::vector<std::string>& a, const std::vector<std::string>& b);
void diffAgainstDefaults(ConfigSources& sources, const Config& loaded, const Config& defaults);
// Checks method and level (with their warnings), trims and lowers the
// overlap policy and the method.
void normalizeConfig(Config& config);

std::vector<std::string> normalizeExts(const std::vector<std::string>& entries);
std::vector<std::string> parseExtList(std::string_view text);
bool hasAllowedExt(std::string_view fileName, const std::vector<std::string>& list);
std::vector<std::string> overlapExts(const Config& config);

}  // namespace tez::config
