// A terminal that refuses to take its old modes back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "end_to_end_helpers.h"
#include "fixtures.h"
#include "process_status.h"
#include "pty_terminal.h"
#include "tty/sequences.h"

namespace {

// A terminal that takes raw mode but refuses its old modes back: the end
// still leaves the graphics screen, and the user is told why the terminal
// stays raw, with status 1.
TEST(RefusedModes, AreReportedWhenTheTerminalIsGivenBack) {
  PtyTerminal t;
  std::vector<std::string> env =
      test_environment({"LD_PRELOAD=" REFUSE_MODES, "REFUSE_MODES=cooked"});
#ifdef KRINGELBOLD_SANITIZED
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");  // the preload comes first
#endif
  t.start({kBinary}, env);
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); })) << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 1);
  EXPECT_FALSE(t.alternate_screen());
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_EQ(t.screen(), "kringelbold: Terminal nimmt seine alten Einstellungen nicht wieder an");
}

}  // namespace
