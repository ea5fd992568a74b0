#!/usr/bin/env bash
# Builds the Windows installer from a cross-built tree: installs the ZIP's
# files (the windows component) into a staging folder, has wixl make the
# MSI from tez-log-rotation.wxs there, then adds what wixl cannot write: the
# Environment table's row that puts the program's folder on the system PATH
# at install and takes it off at uninstall ("=-*Path", "[~];" appends to
# what is there), with the two standard actions that apply it.
# Usage: build-msi.sh BUILD_DIR [VERSION OUTPUT]   (prints the MSI's path)
#   VERSION and OUTPUT default to the project's version and
#   BUILD_DIR/tez-log-rotation-<version>-win64.msi; another version gives a
#   package that upgrades (or is upgraded by) the real one.
set -euo pipefail
build=$(cd "${1:?usage: build-msi.sh BUILD_DIR [VERSION OUTPUT]}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
version=${2:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
[[ -n $version ]] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
stage=$build/msi-stage
msi=$(realpath -m "${3:-$build/tez-log-rotation-$version-win64.msi}")

rm -rf "$stage" "$msi"
mkdir -p "$(dirname "$msi")"
cmake --install "$build" --component windows --prefix "$stage" --strip >/dev/null
(cd "$stage" && wixl -a x64 -D Version="$version" -o "$msi" "$here/tez-log-rotation.wxs")
msibuild "$msi" -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)'
msibuild "$msi" -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('SystemPath', '=-*Path', '[~];[INSTALLFOLDER]', 'Program')"
msibuild "$msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)"
msibuild "$msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
echo "$msi"
