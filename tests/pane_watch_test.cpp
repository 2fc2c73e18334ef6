// The tmux pane's state as the tmux command prints it, whether a query
// passed through may be answered into another pane, and when the picture
// is drawn anew: readings recorded from tmux 3.3a, and a watch fed
// made-up states at made-up times.

#include "tmux/pane_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tmux/tmux_pane.h"
#include "tmux_printed.h"

namespace {

using bgi::Clock;
using bgi::TmuxClient;
using bgi::TmuxPaneState;
using ms = std::chrono::milliseconds;

// Times count from the clock's epoch, so no test has to sleep: at(250) lies a quarter of a second
// after at(0).
Clock::time_point at(int milliseconds) {
  return Clock::time_point(ms(milliseconds));
}

// Printed by tmux 3.3a for the arguments of tmux_pane_state_arguments: a
// session made detached, then a client of 10 x 20 pixel cells attached,
// a pane split off and active beside it, that pane zoomed, and copy mode.
constexpr const char* kDetachedPrinted = "1\t1\t0\t0\t@0\t0\t0\t/dev/pts/0\n";
// The pane's own line comes first, then one line for each client. Only the client's line is new
// against the detached recording. Fields are split by tabs: the pane's second is active, the third
// in a mode, the fourth zoomed.
constexpr const char* kAttachedPrinted =
    "1\t1\t0\t0\t@0\t0\t0\t/dev/pts/0\n/dev/pts/1\t@0\t0\t0\troot\t10\t20\n";
constexpr const char* kSplitAwayPrinted =
    "1\t0\t0\t0\t@0\t0\t0\t/dev/pts/0\n/dev/pts/1\t@0\t0\t0\troot\t10\t20\n";
// The active field is 0 as well as the zoomed field 1: the pane that fills the window is the other
// one.
constexpr const char* kOtherZoomedPrinted =
    "1\t0\t0\t1\t@0\t0\t0\t/dev/pts/0\n/dev/pts/1\t@0\t0\t0\troot\t10\t20\n";
// The pane stays active under copy mode, so the third field alone tells this state from the
// attached one.
constexpr const char* kCopyModePrinted =
    "1\t1\t1\t0\t@0\t0\t0\t/dev/pts/0\n/dev/pts/1\t@0\t0\t0\troot\t10\t20\n";

// EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
// failed parse the default state is returned, so the caller's comparison still runs instead of
// reading an empty optional.
TmuxPaneState parsed(const char* output) {
  std::optional<TmuxPaneState> state = bgi::parse_tmux_pane_state(output);
  EXPECT_TRUE(state) << output;
  return state.value_or(TmuxPaneState{});
}

// Takes the state by value, so the shared constants stay as they are. The change is a plain
// function pointer: a lambda passed here may not capture anything, and its auto& parameter becomes
// TmuxPaneState&.
TmuxPaneState with(TmuxPaneState s, void (*change)(TmuxPaneState&)) {
  change(s);
  return s;
}

// Control and prefix are left at their defaults, which must equal the zeros in the recordings. The
// constants below are built from this one at start-up in the order they stand, so it has to stay
// above them.
const TmuxClient kClient{
    .name = "/dev/pts/1", .window = "@0", .key_table = "root", .cell_width = 10, .cell_height = 20};

// What kAttached says, and the others as they differ from it.
const TmuxPaneState kShown{
    .passthrough = true, .active = true, .window = "@0", .tty = "/dev/pts/0", .clients = {kClient}};
const TmuxPaneState kSplitAway = with(kShown, [](auto& s) { s.active = false; });
// Built on kSplitAway, not kShown: the recording has the pane inactive as well as the window
// zoomed.
const TmuxPaneState kOtherZoomed = with(kSplitAway, [](auto& s) { s.zoomed = true; });
const TmuxPaneState kCopyMode = with(kShown, [](auto& s) { s.in_mode = true; });

TEST(TmuxPaneState, IsReadFromWhatTmuxPrints) {
  const TmuxPaneState& attached = kShown;
  EXPECT_EQ(parsed(kAttachedPrinted), attached);
  // Without a client tmux prints the pane's line alone, which is a valid state with an empty list
  // and not a failed reading.
  EXPECT_EQ(parsed(kDetachedPrinted), with(attached, [](auto& s) { s.clients = {}; }));
  EXPECT_EQ(parsed(kSplitAwayPrinted), kSplitAway);
  EXPECT_EQ(parsed(kOtherZoomedPrinted), kOtherZoomed);
  EXPECT_EQ(parsed(kCopyModePrinted), kCopyMode);
  // later versions print the option as on, off or all
  TmuxPaneState off = with(attached, [](auto& s) { s.passthrough = false; });
  // Starts from a state with the option off, so only the word put in its place can make the result
  // equal to the attached state. The check for "off" below starts from the option on for the same
  // reason.
  for (const char* on : {"on", "all"})
    EXPECT_EQ(parsed(tmux_prints(off, "#{allow-passthrough}", on).c_str()), attached) << on;
  EXPECT_EQ(parsed(tmux_prints(attached, "#{allow-passthrough}", "off").c_str()), off);
  // a client whose terminal told its kernel no pixels
  EXPECT_EQ(parsed(tmux_prints(attached, "#{client_cell_width}", "").c_str()).clients[0].cell_width,
            0);
}

TEST(TmuxPaneState, EveryStateReadsBackAsItWasPrinted) {
  // Left and top differ (41 and 7), as do cell width and height (7 and 14), so a mix-up on one
  // side shows. The recordings could not show it for left and top, which are both 0 there. Two
  // clients check that their order is kept.
  TmuxPaneState all_set{.passthrough = true,
                        .active = true,
                        .in_mode = true,
                        .zoomed = true,
                        .window = "@12",
                        .left = 41,
                        .top = 7,
                        .tty = "/dev/pts/30",
                        .clients = {{.name = "/dev/pts/5",
                                     .window = "@12",
                                     .control = true,
                                     .prefix = true,
                                     .key_table = "prefix",
                                     .cell_width = 7,
                                     .cell_height = 14},
                                    kClient}};
  EXPECT_EQ(bgi::parse_tmux_pane_state(tmux_prints(all_set)), all_set);
  // The smallest state that reads back: window and tty need some text, since an empty one makes
  // the whole state unreadable, while the client list may be empty.
  EXPECT_EQ(bgi::parse_tmux_pane_state(
                tmux_prints(TmuxPaneState{.window = "@0", .tty = "x", .clients = {}})),
            (TmuxPaneState{.window = "@0", .tty = "x", .clients = {}}));
}

// A value tmux would not print, every other field as it would.
struct Unreadable {
  // Picks the field to replace by the format tmux is asked for, spelled as tmux_prints expects it.
  const char* format;
  const char* printed;
};

// This suite gives its cases no names, so this text is what tells them apart in a failure.
void PrintTo(const Unreadable& u, std::ostream* os) {
  *os << u.format << " printed as '" << u.printed << "'";
}

class UnreadableField : public testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableField, MakesTheStateNotKnown) {
  TmuxPaneState state = shown_pane();
  // The unaltered state must parse first; otherwise the refusal below could come from something
  // other than the one field replaced.
  ASSERT_TRUE(bgi::parse_tmux_pane_state(tmux_prints(state)));
  EXPECT_FALSE(
      bgi::parse_tmux_pane_state(tmux_prints(state, GetParam().format, GetParam().printed)));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(TmuxPaneState, UnreadableField, testing::Values(
    Unreadable{.format = "#{allow-passthrough}", .printed = "yes"},
    Unreadable{.format = "#{pane_active}", .printed = "2"},
    Unreadable{.format = "#{pane_in_mode}", .printed = "copy"},
    Unreadable{.format = "#{window_zoomed_flag}", .printed = "-"},
    Unreadable{.format = "#{window_id}", .printed = ""},
    Unreadable{.format = "#{pane_left}", .printed = "4x"},
    Unreadable{.format = "#{pane_top}", .printed = ""},
    Unreadable{.format = "#{pane_tty}", .printed = ""},
    Unreadable{.format = "#{client_name}", .printed = ""},
    Unreadable{.format = "#{client_control_mode}", .printed = "no"},
    Unreadable{.format = "#{client_prefix}", .printed = "?"},
    Unreadable{.format = "#{client_cell_width}", .printed = "-10"},
    Unreadable{.format = "#{client_cell_height}", .printed = "20px"}));
// clang-format on

TEST(TmuxPaneState, WhatIsNotInItsFormIsNotKnown) {
  std::string shown = tmux_prints(shown_pane());
  // Keeps the newline, so the cases below can cut or add a field and still end the line properly.
  // Cutting at the last tab drops the tty, and the client cut short has two of its seven fields.
  std::string pane_line = shown.substr(0, shown.find('\n') + 1);
  for (const std::string& output : {
           std::string(),
           shown.substr(0, shown.size() - 1),                        // cut before its end
           pane_line.substr(0, pane_line.rfind('\t')) + "\n",        // a field missing
           pane_line.substr(0, pane_line.size() - 1) + "\textra\n",  // one too many
           pane_line + "/dev/pts/1\t@0\n",                           // a client cut short
           std::string("no server running on /tmp/tmux-0/default\n"),
       })
    EXPECT_FALSE(bgi::parse_tmux_pane_state(output)) << output;
}

// The whole string has to match: text before the sign or after the digits is refused, even a
// single space. The number of digits is bounded too: three pass, eleven do not.
TEST(TmuxPaneState, PaneIdsAreAPercentSignAndDigits) {
  EXPECT_TRUE(bgi::is_tmux_pane_id("%0"));
  EXPECT_TRUE(bgi::is_tmux_pane_id("%123"));
  for (const char* id : {"", "%", "0", "%1;kill-server", "%1 ", "-t%1", "%12345678901"})
    EXPECT_FALSE(bgi::is_tmux_pane_id(id)) << id;
}

struct Ask {
  const char* name;
  TmuxPaneState state;
  // The verdict expected from answers_come_back.
  bool safe;
};

void PrintTo(const Ask& a, std::ostream* os) {
  *os << a.name;
}

const TmuxClient& kShowing = kClient;
// Its window is @5 while the pane is in @0, so it does not count as a client showing the pane.
const TmuxClient kElsewhere{.name = "/dev/pts/2", .window = "@5", .key_table = "root"};
// On the pane's own window, yet not counted because it is a control client. An ordinary second
// client there turns the verdict to false.
const TmuxClient kControl{.name = "client-9", .window = "@0", .control = true, .key_table = "root"};

TmuxPaneState shown(std::vector<TmuxClient> clients) {
  TmuxPaneState s = kShown;
  s.clients = std::move(clients);
  return s;
}

class Asking : public testing::TestWithParam<Ask> {};

// The cases add up to one rule: passthrough is on, the pane is active and in no mode, and exactly
// one client that is not a control client shows its window, with no prefix pressed and its key
// table at root.
TEST_P(Asking, OnlyWhenTheAnswerCanComeBackOnlyHere) {
  EXPECT_EQ(bgi::answers_come_back(GetParam().state), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    TmuxPaneState, Asking,
    testing::Values(
        Ask{"one_client_on_the_active_pane", kShown, true},
        Ask{"another_client_on_another_window_beside_it", shown({kShowing, kElsewhere}), true},
        Ask{"a_control_client_beside_it", shown({kShowing, kControl}), true},
        Ask{"passthrough_off", with(shown({kShowing}), [](auto& s) { s.passthrough = false; }),
            false},
        Ask{"no_client", shown({}), false}, Ask{"another_pane_active", kSplitAway, false},
        Ask{"another_pane_zoomed", kOtherZoomed, false}, Ask{"copy_mode_over_it", kCopyMode, false},
        Ask{"shown_only_on_another_window", shown({kElsewhere}), false},
        Ask{"two_clients_on_its_window",
            shown({kShowing, {.name = "/dev/pts/3", .window = "@0", .key_table = "root"}}), false},
        Ask{"the_prefix_key_pressed",
            shown({{.name = "/dev/pts/1", .window = "@0", .prefix = true, .key_table = "root"}}),
            false},
        Ask{"a_key_table_taking_input",
            shown({{.name = "/dev/pts/1", .window = "@0", .key_table = "prefix"}}), false}),
    [](const testing::TestParamInfo<Ask>& test) { return std::string(test.param.name); });

// What the watch is told at each reading, and whether it redraws.
struct Reading {
  std::optional<TmuxPaneState> state;  // none: the reading failed
  bool redraw;
};

struct Watch {
  const char* name;
  // The state the first reading is compared with. A second client in the first reading therefore
  // already counts as new.
  TmuxPaneState at_start;
  std::vector<Reading> readings;
};

void PrintTo(const Watch& w, std::ostream* os) {
  *os << w.name;
}

class Watching : public testing::TestWithParam<Watch> {};

TEST_P(Watching, DrawsAnewOnlyWhenAClientShowsThePaneAgain) {
  bgi::PaneWatch watch(GetParam().at_start, at(0));
  int i = 0;
  for (const Reading& r : GetParam().readings) {
    // Each reading is announced before its result is handed over, at 250, 500, 750 ms and so on.
    // No drawing is reported here, so the false that follows a true shows that the watch itself
    // remembers the last state.
    watch.read_started(at(250 * (i + 1)));
    EXPECT_EQ(watch.read(r.state), r.redraw) << "reading " << i;
    ++i;
  }
}

// Only the client's window changes. The pane stays in @0, so no client shows it any more.
const TmuxPaneState kOtherWindow = with(kShown, [](auto& s) { s.clients[0].window = "@1"; });
const TmuxPaneState kSecondClient = with(kShown, [](auto& s) {
  s.clients.push_back({.name = "/dev/pts/30", .window = "@0", .key_table = "root"});
});
const TmuxPaneState kMoved = with(kShown, [](auto& s) { s.left = 41; });
const TmuxPaneState kMovedDown = with(kShown, [](auto& s) { s.top = 12; });

// A redraw is due when a client shows the pane that did not at the last successful reading, or
// when the pane has moved while shown. Zooming another pane or copy mode hides it, but another
// pane active beside it does not, although queries are then held back. Clients are compared
// regardless of their order. A failed reading keeps the earlier state: hidden, failed, shown
// redraws, while shown, failed, shown does not.
INSTANTIATE_TEST_SUITE_P(
    PaneWatch, Watching,
    testing::Values(
        Watch{"shown_all_along", kShown, {{kShown, false}, {kShown, false}, {kShown, false}}},
        Watch{"back_from_another_window",
              kShown,
              {{kOtherWindow, false}, {kOtherWindow, false}, {kShown, true}, {kShown, false}}},
        Watch{
            "started_on_a_window_not_shown", kOtherWindow, {{kOtherWindow, false}, {kShown, true}}},
        Watch{"another_pane_zoomed_and_back", kShown, {{kOtherZoomed, false}, {kShown, true}}},
        Watch{"out_of_copy_mode", kShown, {{kCopyMode, false}, {kShown, true}}},
        Watch{"another_pane_made_active_beside_it", kShown, {{kSplitAway, false}, {kShown, false}}},
        Watch{"a_second_client_attaches", kShown, {{kSecondClient, true}, {kSecondClient, false}}},
        Watch{"a_client_detaches", kSecondClient, {{kShown, false}, {kShown, false}}},
        Watch{
            "the_same_clients_listed_the_other_way_round",
            kSecondClient,
            {{with(kSecondClient, [](auto& s) { std::swap(s.clients[0], s.clients[1]); }), false}}},
        Watch{"moved_in_its_window", kShown, {{kMoved, true}, {kMoved, false}}},
        Watch{"moved_down_by_a_pane_split_off_above",
              kShown,
              {{kMovedDown, true}, {kMovedDown, false}, {kMovedDown, false}}},
        Watch{
            "moved_while_hidden", kShown, {{with(kMoved, [](auto& s) { s.clients = {}; }), false}}},
        Watch{"a_failed_reading_changes_nothing",
              kShown,
              {{kOtherWindow, false}, {std::nullopt, false}, {kShown, true}}},
        Watch{"a_failed_reading_is_no_hiding", kShown, {{std::nullopt, false}, {kShown, false}}}),
    [](const testing::TestParamInfo<Watch>& test) { return std::string(test.param.name); });

// A second client attaches, and the window's new size has the picture
// drawn anew: it goes to both clients, and the readings that list the new
// one, made before it went out or just after, call for no other. Later, a
// client that shows the pane again has it drawn anew as ever.
TEST(PaneWatch, APictureDrawnAnewReachesTheClientsTheNextReadingLists) {
  bgi::PaneWatch watch(kShown, at(0));
  // The picture starts before any reading and is out at 100 ms, so the reading begun at 250 ms is
  // the first to list who received it.
  watch.drawing();
  watch.drawn(at(100));
  watch.read_started(at(250));
  EXPECT_FALSE(watch.read(kSecondClient)) << "the first made after it went out";
  watch.read_started(at(500));
  EXPECT_FALSE(watch.read(kSecondClient));
  watch.read_started(at(750));
  // The second client is gone from this reading, which calls for nothing but makes the watch
  // forget it. Its return at 1000 ms then counts as a new arrival, no longer covered by the
  // picture sent at 100 ms.
  EXPECT_FALSE(watch.read(kShown));
  watch.read_started(at(1000));
  EXPECT_TRUE(watch.read(kSecondClient)) << "a client that attached after it";
}

// The terminal (tmux) is slow to take the picture: the readings made until
// it has all gone out are no cause either.
TEST(PaneWatch, APictureStillGoingOutReachesTheClientsTheReadingsList) {
  bgi::PaneWatch watch(kShown, at(0));
  watch.read_started(at(250));
  // Comes between the start and the result of one reading, an order the watch has to cope with
  // because readings and drawing overlap.
  watch.drawing();  // while that reading ran
  EXPECT_FALSE(watch.read(kShown));
  watch.read_started(at(500));
  EXPECT_FALSE(watch.read(kSecondClient)) << "made while the picture was going out";
  watch.drawn(at(600));
  watch.read_started(at(750));
  // Begun after the picture was out at 600 ms, but it failed and lists nobody, so the reading at
  // 1000 ms still counts as the first one after it.
  EXPECT_FALSE(watch.read(std::nullopt));
  watch.read_started(at(1000));
  EXPECT_FALSE(watch.read(kSecondClient)) << "the first made after it went out";
  watch.read_started(at(1250));
  EXPECT_FALSE(watch.read(kSecondClient));
}

TEST(PaneWatch, ReadsEveryQuarterSecondOneReadingAtATime) {
  // The time given here counts as that of a reading, so the first one falls due at 250 ms and not
  // at once.
  bgi::PaneWatch watch(kShown, at(0));  // read just before the start
  EXPECT_FALSE(watch.read_due(at(249)));
  EXPECT_TRUE(watch.read_due(at(250)));
  watch.read_started(at(250));
  // 750 ms have passed since the last start, three times the interval, but a reading without its
  // result blocks the next.
  EXPECT_FALSE(watch.read_due(at(1000))) << "one still running";
  // A failed result ends the running reading just as a good one does; otherwise no further reading
  // would fall due.
  watch.read(std::nullopt);
  EXPECT_TRUE(watch.read_due(at(1000)));
  watch.read_started(at(1000));
  watch.read(kShown);
  // The interval runs from the start of the last reading, the only time the watch is told: begun
  // at 1000 ms, the next is due at 1250 ms.
  EXPECT_FALSE(watch.read_due(at(1249)));
  EXPECT_TRUE(watch.read_due(at(1250)));
}

}  // namespace
