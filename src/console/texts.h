// SPDX-License-Identifier: Apache-2.0
// The help, version and about texts: each built whole as one string (pieces
// coloured by the colour switch, the banner in one random colour per call),
// never printed here and never dependent on the terminal size.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tez::console {

// The help's option groups that list settings.
enum class HelpGroup { targetedLogs, appLogRotation, administrators };

// A setting's line in the help: "--<name> ..... <placeholder><description>",
// the description dark grey, on a line of its own when asked.
struct SettingHelpLine {
  HelpGroup group = HelpGroup::administrators;
  std::string_view name = {};  // the option's name, without dashes
  std::string_view placeholder = {};
  std::string_view description = {};
  bool descriptionOnOwnLine = false;
};

// The settings' lines come from the settings table (config::kSettingHelpLines),
// each group listing its settings in the order given.
std::string helpMessage(std::span<const SettingHelpLine> settings);
std::string versionMessage();
std::string aboutMessage();

}  // namespace tez::console
