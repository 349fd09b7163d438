// varnel-map render, run as a map maintainer runs it, on the demo map built with
// varnel-map build: the PNG and the label lines it writes, and its refusals.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/core/test_dir.h"
#include "tests/core/test_run.h"
#include "tests/draw/gfx_app.h"

namespace {

// Path of the built tool in the build tree. Appending "-render" to it gives the renderer's path,
// which the last test relies on.
const std::string tool = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map";

// stdout and stderr together.
run_result run(const std::string& cmd) { return test_run(cmd); }

// A file that cannot be opened gives an empty list, since the first getline fails, so a caller's
// check for an empty result covers a missing file too.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

struct RenderToolTest : ::testing::Test {
  // Built once for the whole suite and shared by its tests, which must only read it.
  static test_dir* maps;
  static void SetUpTestSuite() {
    maps = new test_dir;
    std::string demo = std::string(VARNEL_SOURCE_DIR) + "/demo/varnel-demo.osm";
    // A fatal failure here returns with maps already set, so the teardown still has a directory to
    // delete.
    ASSERT_EQ(run(tool + " build -q '" + demo + "' -o '" + maps->path.string() + "'").status, 0);
  }
  static void TearDownTestSuite() {
    delete maps;
    maps = nullptr;
  }
  // gtest makes a new fixture object for each test, so files written here never meet another
  // test's.
  test_dir out;
  // The demo town's centre at street level.
  std::string view(const std::string& extra) {
    // The map path is quoted for the shell, but extra is pasted in as it stands: callers quote
    // their own paths.
    return tool + " render '" + maps->path.string() + "' --lon 11.183 --lat 48.7364 --scale 0.001 " + extra;
  }
};
test_dir* RenderToolTest::maps = nullptr;

TEST_F(RenderToolTest, DrawsTheViewAndListsItsLabels) {
  test_gui_app();  // QImage reads the PNG back
  const std::string png = out.slash() + "view.png", labels = out.slash() + "labels.jsonl";
  run_result r = run(view("--size 300x200 -o '" + png + "' --labels '" + labels + "'"));
  ASSERT_EQ(r.status, 0) << r.out;
  // stderr is captured as well, so a mere warning fails this.
  EXPECT_EQ(r.out, "") << "quiet on success";
  QImage img(QString::fromStdString(png));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.width(), 300);
  EXPECT_EQ(img.height(), 200);

  // The whole line must match, keys in this order. The text group takes a backslash together with
  // the character after it, so an escaped quote does not end the text. Only x and y may be
  // negative, for a label that starts left of or above the view.
  const std::regex line(
      R"re(\{"text":"((?:[^"\\]|\\.)*)","x":(-?\d+),"y":(-?\d+),"w":(\d+),"h":(\d+),"kind":"(place|town|street|river|icon|poi)"\})re");
  auto ls = lines_of(labels);
  ASSERT_FALSE(ls.empty());
  bool town = false;
  struct box {
    int x, y, w, h;
  };
  std::vector<box> boxes;
  for (const std::string& l : ls) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    box b{std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
    // Partly visible is enough: x = -10 with w = 20 ends at 10 and passes, while x = -20 with w =
    // 20 ends at 0 and fails.
    EXPECT_TRUE(b.x + b.w > 0 && b.y + b.h > 0 && b.x < 300 && b.y < 200) << "meets the view: " << l;
    // Each box is held against the earlier ones, so every pair is tested once. Touching edges are
    // allowed: a box from 0 with width 10 and one starting at 10 do not overlap.
    for (const box& o : boxes) EXPECT_FALSE(b.x < o.x + o.w && o.x < b.x + b.w && b.y < o.y + o.h && o.y < b.y + b.h) << l;
    boxes.push_back(b);
    town |= m[1] == "Varnelburg" && m[6] == "town";
  }
  EXPECT_TRUE(town) << "the town at the centre is named";

  // Without --labels only the image; the default size is the handheld's.
  ASSERT_EQ(run(view("-o '" + png + "'")).status, 0);
  // The same file held the 300x200 image, so this size also proves that it was replaced.
  EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(240, 320));
}

TEST_F(RenderToolTest, RefusesBadRequestsWithOneLine) {
  const std::string png = out.slash() + "view.png";
  const std::string good = "--lon 11.183 --lat 48.7364 --scale 0.001 -o '" + png + "'";
  // Status 2 is for arguments that are refused, 1 for a request that fails on its files. The text
  // in says need only occur somewhere in the output.
  struct {
    std::string args;
    int status;
    const char* says;
  } const cases[] = {
      {"", 2, "usage: varnel-map render"},
      {"'" + maps->path.string() + "' --lon 11.183 --lat 48.7364 -o x.png", 2, "usage:"},
      {"'" + maps->path.string() + "' --lon 11.183 --lat 48.7364 --scale 0.0005 -o x.png", 2, "--scale wants"},
      {"'" + maps->path.string() + "' --lon 11.183 --lat 48.7364 --scale nan -o x.png", 2, "--scale wants"},
      {"'" + maps->path.string() + "' --lon 200 --lat 48.7364 --scale 0.01 -o x.png", 2, "--lon wants"},
      {"'" + maps->path.string() + "' --lon 11 --lat 48 --scale 0.01 --size 240x0 -o x.png", 2, "--size wants"},
      {"'" + maps->path.string() + "' --lon 11 --lat 48 --scale 0.01 --size 240 -o x.png", 2, "--size wants"},
      {"'" + maps->path.string() + "' --lon 11 --lat 48 --scale 0.01 --zoom 3 -o x.png", 2, "unknown option"},
      {"'" + out.slash() + "' " + good, 1, "no .mapdata files"},
      {"'" + maps->path.string() + "' --lon 11.183 --lat 48.7364 --scale 0.001 -o '" + out.slash() + "no/dir/v.png'", 1,
       "cannot write"},
      {"'" + maps->path.string() + "' " + good + " --labels '" + out.slash() + "no/dir/l.jsonl'", 1, "cannot write"},
  };
  for (const auto& c : cases) {
    run_result r = run(tool + " render " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    // Only failures with status 1 are held to a single line; for status 2 the usage text may be
    // longer.
    if (c.status == 1) {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
  }
  // A failed label file leaves no image behind, and nothing else either.
  EXPECT_FALSE(std::ifstream(png).good());
  // -A lists dot files too, so a hidden leftover would show.
  run_result r = run("ls -A '" + out.path.string() + "'");
  EXPECT_EQ(r.out, "") << "no temporary files";
}

// render runs varnel-map-render, found beside the real varnel-map (through a link
// too), with the arguments as given; only the renderer loads Qt.
TEST_F(RenderToolTest, RunsTheRendererBesideTheTool) {
  EXPECT_EQ(run("ldd '" + tool + "'").out.find("libQt"), std::string::npos) << "varnel-map itself loads no Qt";
  EXPECT_NE(run("ldd '" + tool + "-render'").out.find("libQt6Gui"), std::string::npos);

  // The single quotes in the name are why the command below puts it in double quotes.
  const std::string link = out.slash() + "vm", png = out.slash() + "a 'b'.png";
  ASSERT_EQ(symlink(tool.c_str(), link.c_str()), 0);
  run_result r = run("'" + link + "' render '" + maps->path.string() +
                     "' --lon 11.183 --lat 48.7364 --scale 0.001 --size 64x48 -o \"" + png + "\"");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::ifstream(png).good()) << "a name with blanks and quotes arrives as it was";
  unlink(png.c_str());
  // The link must go before the copy, because copy_file refuses a target that exists.
  unlink(link.c_str());

  // A varnel-map without its renderer says so and fails.
  std::filesystem::copy_file(tool, link);
  chmod(link.c_str(), 0755);
  r = run("'" + link + "' render '" + maps->path.string() + "' --lon 11 --lat 48 --scale 0.01 -o x.png");
  EXPECT_EQ(r.status, 1);
  // The renderer is looked for under its fixed name in the directory of the running binary, so the
  // copy called vm still asks for varnel-map-render.
  EXPECT_EQ(r.out, "varnel-map render: cannot run " + out.slash() + "varnel-map-render: not installed beside varnel-map\n");
}

}  // namespace
