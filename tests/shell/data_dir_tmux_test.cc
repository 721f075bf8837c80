// The program's screens on a data directory chosen by --data-dir or TALLOWAY_DATA,
// in tmux: the files are made and used there, never in the directory the program
// was started in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/tmux_session.h"

namespace talloway::testing {
namespace {

namespace fs = std::filesystem;

TEST(DataDirTmuxTest, TheScreensMakeAndUseTheFilesOfTheChosenDirectory) {
  char tmpl[] = "/tmp/talloway_datadir_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl, here = root / "here", shop = root / "shop", other = root / "other";
  for (const fs::path& d : {here, shop, other}) fs::create_directories(d);
  struct Case {
    std::string env, args;
    fs::path where;
  };
  const Case cases[] = {{"", "--data-dir " + shop.string(), shop},
                        {"TALLOWAY_DATA=" + other.string(), "", other}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where.string());
    tmux::TmuxSession t;
    t.start("env " + c.env + " TALLOWAY_TODAY=2024-03-05 " + std::string(TALLOWAY_BINARY) + " " + c.args +
                "; echo $? > " + (root / "rc").string() + "; sleep 60",
            here);
    ASSERT_TRUE(t.wait_for("Press ENTER to continue..."));
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("MAIN MENU"));
    t.keys("g Enter");
    ASSERT_TRUE(tmux::eventually([&] { return fs::exists(root / "rc"); }));
    fs::remove(root / "rc");
    EXPECT_TRUE(fs::exists(c.where / "PLXAST.DAT"));
    EXPECT_TRUE(fs::exists(c.where / "LOCATES.K01"));
    EXPECT_TRUE(fs::is_empty(here));
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace talloway::testing
