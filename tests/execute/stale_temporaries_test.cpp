// SPDX-License-Identifier: Apache-2.0
// The temporaries killed runs left, judged before they are touched: each
// case lays out one temporary (a real copy, cut or whole) beside or without
// its source, runs the walk and the settling, and looks at what is left.
#include "execute/stale_temporaries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/private_name.h"
#include "compress/compress_testing.h"
#include "compress/registry.h"
#include "console/color.h"
#include "support/output_capture.h"
#include "support/quiet_scan_observer.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace tez::run {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

using QuietObserver = testing::QuietScanObserver;

// A process id no process has (above the kernel's largest).
constexpr std::string_view kGonePid = "4999999";

TEST(StaleTemporaries, OutputNameIsToldFromTheTemporaryName) {
  EXPECT_EQ(outputNameOfTemporary(".app.log.gz.123.0123456789ab.tmp"), "app.log.gz");
  EXPECT_EQ(outputNameOfTemporary(".a.b.zst.9.fedcba987654.tmp"), "a.b.zst");
  EXPECT_EQ(outputNameOfTemporary(".x.tmp"), std::nullopt);
  const std::string longName = std::string(300, 'n') + ".log.gz";
  const std::string cut = makePrivateName(longName, 1, "0123456789ab", ".tmp");
  ASSERT_LE(cut.size(), kMaxNameBytes);
  EXPECT_EQ(outputNameOfTemporary(cut), std::nullopt) << "a base cut to fit tells no name";
  const std::string whole = makePrivateName(std::string(200, 'n') + ".log.gz", 1, "0123456789ab", ".tmp");
  EXPECT_EQ(outputNameOfTemporary(whole), std::string(200, 'n') + ".log.gz") << "a long base that fits is whole";
}

TEST(StaleTemporaries, EachIsJudgedBeforeItIsTouched) {
  enum class Left { temporary, recovered, removed };
  struct Case {
    const char* name;
    const char* method;
    bool sourceThere;
    bool cut;             // the copy lost its end
    bool outputTaken;
    bool twoMembers;      // a gzip copy written as two members
    const char* exclude;  // a pattern, or nullptr
    Left left;
    const char* says;
    bool longName = false;  // the source's name so long that the temporary's base was cut
  };
  const Case cases[] = {
      {"source still there", "gzip", true, false, false, false, nullptr, Left::removed,
       "Removed stale temporary file: "},
      {"complete gzip, source gone", "gzip", false, false, false, false, nullptr, Left::recovered,
       "Recovered compressed copy: "},
      {"complete gzip of two members", "gzip", false, false, false, true, nullptr, Left::recovered,
       "Recovered compressed copy: "},
      {"complete zstd, source gone", "zstd", false, false, false, false, nullptr, Left::recovered,
       "Recovered compressed copy: "},
      {"complete lz4, source gone", "lz4", false, false, false, false, nullptr, Left::recovered,
       "Recovered compressed copy: "},
      {"complete, output name taken", "gzip", false, false, true, false, nullptr, Left::temporary, "is taken"},
      {"cut gzip, source gone", "gzip", false, true, false, false, nullptr, Left::temporary, "not a complete copy"},
      {"cut zstd, source gone", "zstd", false, true, false, false, nullptr, Left::temporary, "not a complete copy"},
      {"cut lz4, source gone", "lz4", false, true, false, false, nullptr, Left::temporary, "not a complete copy"},
      {"excluded, source there", "gzip", true, false, false, false, "hold/**", Left::temporary, ""},
      {"excluded, complete", "gzip", false, false, false, false, "hold/**", Left::temporary, ""},
      {"name cut, source there", "gzip", true, false, false, false, nullptr, Left::temporary, "its name was cut",
       true},
      {"name cut, complete, source gone", "gzip", false, false, false, false, nullptr, Left::temporary,
       "its name was cut", true},
  };
  console::setColorEnabled(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "hold";
    const std::string bytes = testing::logText(200'000);
    const compress::Compressor* method = compress::findCompressor(c.method);
    const std::string extension(method->Extension());
    // A real copy made by the method (whole, or as two members one after
    // the other); the source goes with it as a killed run would leave it.
    std::string copy;
    const std::size_t split = c.twoMembers ? 1000 : bytes.size();
    for (const auto& [name, part] : {std::pair{"a.log", bytes.substr(0, split)}, std::pair{"b.log", bytes.substr(split)}}) {
      if (part.empty()) continue;
      writeFile(folder / name, part);
      ASSERT_TRUE(method->Compress((folder / name).string(), 1, platform::realFileSystem()));
      copy += readFile(folder / (name + extension));
      fs::remove(folder / name);
      fs::remove(folder / (name + extension));
    }
    if (c.cut) copy.resize(copy.size() - 6);
    // A long name made of multi-byte letters, so a cut can fall inside one.
    std::string source = "app.log";
    if (c.longName) {
      source.clear();
      while (source.size() < 240) source += "ü";
      source += ".log";
    }
    const std::string temporaryName = makePrivateName(source + extension, std::stoll(std::string(kGonePid)),
                                                      "0123456789ab", ".tmp");
    writeFile(folder / testing::utf8Path(temporaryName), copy);
    if (c.sourceThere) writeFile(folder / testing::utf8Path(source), bytes);
    if (c.outputTaken) writeFile(folder / testing::utf8Path(source + extension), "someone's");

    QuietObserver quiet;
    const ScanResult scanned = walkTree(dir.path().string(), ScanSettings{}, quiet, platform::realFileSystem());
    ASSERT_EQ(scanned.staleTemporaries.size(), 1u);
    const auto exclusions = Exclusions::parse(c.exclude ? std::vector<std::string>{c.exclude} : std::vector<std::string>{});
    ASSERT_TRUE(exclusions);
    testing::OutputCapture out(tez::testing::StdStream::out);
    settleStaleTemporaries(scanned.staleTemporaries, *exclusions, dir.path().string(), false,
                           platform::realFileSystem());
    const std::string printed = out.finish();

    EXPECT_NE(printed.find(c.says), std::string::npos) << printed;
    if (c.left == Left::temporary) {
      EXPECT_EQ(readFile(folder / testing::utf8Path(temporaryName)), copy);
    } else {
      EXPECT_FALSE(fs::exists(folder / testing::utf8Path(temporaryName)));
    }
    if (c.left == Left::recovered) {
      EXPECT_EQ(readFile(folder / testing::utf8Path(source + extension)), copy);
      EXPECT_NE(printed.find(testing::utf8String(folder / testing::utf8Path(source + extension))), std::string::npos)
          << printed;
    }
    if (c.outputTaken) {
      EXPECT_EQ(readFile(folder / testing::utf8Path(source + extension)), "someone's");
    }
    if (c.sourceThere) {
      EXPECT_EQ(readFile(folder / testing::utf8Path(source)), bytes);
    }
    // Nothing else appears: a cut name is never published.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              1 + (c.sourceThere ? 1 : 0) + (c.outputTaken ? 1 : 0) - (c.left == Left::removed ? 1 : 0));
  }
}

}  // namespace
}  // namespace tez::run
