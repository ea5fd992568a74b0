// SPDX-License-Identifier: Apache-2.0
#include "report/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "console/color.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tez::report {
namespace {

using tez::testing::OutputCapture;
using tez::testing::StdStream;
using tez::testing::TempDir;

// With colour on, each piece of the two write-check lines carries its role's
// colour: the badges and the wording red, the folder and the hint yellow.
TEST(WriteCheckFailure, TwoLinesOnTheirStreamsColouredByRole) {
  TempDir dir;
  const std::string logsDir = "/srv/logs";
  const Error cause("/srv/logs/.write-test: Permission denied");
  console::setColorEnabled(true);
  OutputCapture out(StdStream::out, dir / "stdout");
  OutputCapture err(StdStream::err, dir / "stderr");
  reportWriteCheckFailure(logsDir, cause);
  const std::string printed = out.finish();
  const std::string errors = err.finish();
  console::setColorEnabled(false);

  EXPECT_EQ(printed,
            "\n\033[31m [ ✖  Error   ] \033[0m \033[31mInsufficient permissions for \033[0m\033[33m/srv/logs\033[0m: "
            "/srv/logs/.write-test: Permission denied\n");
  // The log lines arrive as fallback lines (no log system runs here); the
  // console's own line is the last one.
  const std::string refusal = "\033[31m [ ✖  Error   ]  \033[0m /srv/logs/.write-test: Permission denied"
                              "\033[33m  Try running with sudo (as admin).\033[0m\n";
  ASSERT_GE(errors.size(), refusal.size()) << errors;
  EXPECT_EQ(errors.substr(errors.size() - refusal.size()), refusal) << errors;
  EXPECT_NE(errors.find(" [ Error  ]  Insufficient permissions for /srv/logs: /srv/logs/.write-test: Permission denied"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find(" [ Error  ]  /srv/logs/.write-test: Permission denied  Try running with sudo (as admin)."),
            std::string::npos)
      << errors;
}

}  // namespace
}  // namespace tez::report
