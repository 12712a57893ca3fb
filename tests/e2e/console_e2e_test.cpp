// Friends, presence and instant messages end to end: a real nuvrocityd and
// console clients as processes on loopback, driven the way a script drives
// them (commands in, JSON events out).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "tests/e2e/service_e2e_fixture.h"

namespace nuvro {
namespace {

using namespace std::chrono_literals;
using test::ConsoleProcess;
using test::ServiceEndToEnd;

std::string ev(const std::string& kind) { return "{\"event\":\"" + kind + "\""; }
std::string user(const std::string& name) { return "\"user\":\"" + name + "\""; }
std::string text(const std::string& t) { return "\"text\":\"" + t + "\""; }
const std::string kOnline = "\"online\":true";
const std::string kOffline = "\"online\":false";

class ConsoleEndToEnd : public ServiceEndToEnd {
 protected:
  // ann and bob, logged in, each in the other's list.
  void friends(ConsoleProcess*& ann, ConsoleProcess*& bob) {
    addUser("ann", "ann-pw");
    addUser("bob", "bob-pw");
    ann = &loggedInConsole("ann", "ann-pw");
    bob = &loggedInConsole("bob", "bob-pw");
    // Presence goes only between users who list each other: bob is seen
    // online once he lists ann too.
    ann->send("friend add bob");
    ASSERT_TRUE(ann->waitFor({ev("friendAdded"), user("bob"), kOffline}, 10s)) << ann->eventText();
    bob->send("friend add ann");
    ASSERT_TRUE(bob->waitFor({ev("friendAdded"), user("ann"), kOnline}, 10s)) << bob->eventText();
    ASSERT_TRUE(ann->waitFor({ev("presence"), user("bob"), kOnline}, 10s)) << ann->eventText();
  }
};

TEST_F(ConsoleEndToEnd, FriendsAreAddedBothWaysAndPresenceFollowsLoginLogoutAndAKill) {
  ConsoleProcess* ann = nullptr;
  ConsoleProcess* bob = nullptr;
  friends(ann, bob);
  addUser("carol", "carol-pw");

  // A name without an account changes nothing and says so.
  ann->send("friend add nosuchuser");
  ASSERT_TRUE(ann->waitFor({ev("notice")}, 10s)) << ann->eventText();
  ann->send("friends");
  ASSERT_TRUE(ann->waitFor({ev("friends")}, 10s));
  EXPECT_EQ(ann->count({ev("friends"), "nosuchuser"}), 0) << ann->eventText();

  // carol is listed offline; she logs in and lists ann, and ann sees her.
  ann->send("friend add carol");
  ASSERT_TRUE(ann->waitFor({ev("friendAdded"), user("carol"), kOffline}, 10s)) << ann->eventText();
  ConsoleProcess& carol = loggedInConsole("carol", "carol-pw");
  carol.send("friend add ann");
  ASSERT_TRUE(carol.waitFor({ev("friendAdded"), user("ann"), kOnline}, 10s)) << carol.eventText();
  ASSERT_TRUE(ann->waitFor({ev("presence"), user("carol"), kOnline}, 10s)) << ann->eventText();

  // Logging out and a killed client both read as offline.
  bob->send("logout");
  ASSERT_TRUE(ann->waitFor({ev("presence"), user("bob"), kOffline}, 10s)) << ann->eventText();
  const auto killedAt = std::chrono::steady_clock::now();
  carol.kill(SIGKILL);
  ASSERT_TRUE(ann->waitFor({ev("presence"), user("carol"), kOffline}, 35s)) << ann->eventText();
  const auto seenAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - killedAt);
  std::cout << "[ figure ] a killed client was seen offline after " << seenAfter.count() << " ms"
            << std::endl;

  // The list survives a new login, with the states of now.
  ann->send("quit");
  EXPECT_EQ(ann->wait(10s), 0);
  ConsoleProcess& again = loggedInConsole("ann", "ann-pw");
  EXPECT_EQ(again.count({ev("loggedIn"), "{\"user\":\"bob\",\"online\":false}",
                         "{\"user\":\"carol\",\"online\":false}"}),
            1)
      << again.eventText();
  again.send("friend remove carol");
  ASSERT_TRUE(again.waitFor({ev("friendRemoved"), user("carol")}, 10s)) << again.eventText();
}

TEST_F(ConsoleEndToEnd, AClientThatFreezesIsSeenOfflineAfterTheInactivityTime) {
  // Stopped, the client neither reads nor sends nor closes: only the
  // service's inactivity rule (30 s without a byte) can tell.
  ConsoleProcess* ann = nullptr;
  ConsoleProcess* bob = nullptr;
  friends(ann, bob);
  const auto frozenAt = std::chrono::steady_clock::now();
  bob->signal(SIGSTOP);
  ASSERT_TRUE(ann->waitFor({ev("presence"), user("bob"), kOffline}, 50s)) << ann->eventText();
  const auto seenAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - frozenAt);
  std::cout << "[ figure ] a frozen client was seen offline after " << seenAfter.count() << " ms"
            << std::endl;
  EXPECT_GE(seenAfter, 25s) << "not before the inactivity time";
  bob->signal(SIGCONT);
  // Thawed, it finds its link gone and logs in again.
  ASSERT_TRUE(ann->waitFor({ev("presence"), user("bob"), kOnline}, 40s)) << ann->eventText();
}

TEST_F(ConsoleEndToEnd, AMessageIsConfirmedAndTheTypingIsSeenLiveIncludingDeletions) {
  ConsoleProcess* ann = nullptr;
  ConsoleProcess* bob = nullptr;
  friends(ann, bob);
  // Typing shows in an open conversation only.
  bob->send("open ann");
  ASSERT_TRUE(bob->waitFor({ev("opened"), user("ann")}, 10s));
  ann->send("type bob hello wurld");
  ASSERT_TRUE(bob->waitFor({ev("typing"), user("ann")}, 10s)) << bob->eventText();
  ASSERT_TRUE(bob->waitFor({ev("keys"), user("ann"), "\"line\":\"hello wurld\""}, 10s))
      << bob->eventText();
  ann->send("erase bob 4");
  ann->send("type bob orld");
  ASSERT_TRUE(bob->waitFor({ev("keys"), "\"line\":\"hello w\""}, 10s)) << bob->eventText();
  ASSERT_TRUE(bob->waitFor({ev("keys"), "\"line\":\"hello world\""}, 10s)) << bob->eventText();
  ann->send("im bob");
  ASSERT_TRUE(bob->waitFor({ev("im"), user("ann"), text("hello world")}, 10s)) << bob->eventText();
  ASSERT_TRUE(ann->waitFor({ev("imConfirmed"), user("bob"), text("hello world")}, 10s))
      << ann->eventText();

  bob->send("im ann hi! see http://example.test/page");
  ASSERT_TRUE(ann->waitFor({ev("im"), user("bob"), text("hi! see http://example.test/page")}, 10s))
      << ann->eventText();
  ASSERT_TRUE(bob->waitFor({ev("imConfirmed"), user("ann")}, 10s)) << bob->eventText();
  ann->send("close bob");
  ASSERT_TRUE(bob->waitFor({ev("closed"), user("ann")}, 10s)) << bob->eventText();
  EXPECT_EQ(bob->count({ev("im")}), 1) << "delivered once";
}

TEST_F(ConsoleEndToEnd, AMessageHoldsNineHundredAndFiftyCharactersAndNoMore) {
  ConsoleProcess* ann = nullptr;
  ConsoleProcess* bob = nullptr;
  friends(ann, bob);
  const std::string full(950, 'q');
  ann->send("type bob " + full);
  ASSERT_TRUE(ann->waitFor({ev("typed"), "\"characters\":950"}, 20s)) << ann->eventText();
  ann->send("type bob z");
  ASSERT_TRUE(ann->waitFor({ev("error"), "The key was refused"}, 10s)) << ann->eventText();
  EXPECT_EQ(ann->count({ev("typed"), "\"characters\":950"}), 2) << "the box did not grow";
  ann->send("im bob");
  ASSERT_TRUE(bob->waitFor({ev("im"), text(full)}, 10s)) << bob->eventText();
  ASSERT_TRUE(ann->waitFor({ev("imConfirmed"), text(full)}, 10s)) << ann->eventText();
  ann->send("im bob " + full + "q");
  ASSERT_TRUE(ann->waitFor({ev("error"), "longer than 950"}, 10s)) << ann->eventText();
}

TEST_F(ConsoleEndToEnd, AMessageForAnOfflineUserWaitsAcrossADaemonRestartAndComesOnce) {
  ConsoleProcess* ann = nullptr;
  ConsoleProcess* bob = nullptr;
  friends(ann, bob);
  bob->send("quit");
  EXPECT_EQ(bob->wait(10s), 0);
  ASSERT_TRUE(ann->waitFor({ev("presence"), user("bob"), kOffline}, 10s));
  ann->send("im bob are you there?");
  ann->send("im bob second one");
  // Shown as sent at once; confirmed only when bob reads them.
  ASSERT_TRUE(ann->waitFor({ev("imSent"), user("bob"), text("are you there?")}, 10s))
      << ann->eventText();
  // The service answers in order: once this answer is back, both are kept
  // (a friend listed already is refused by the client itself, so the
  // question goes about a name without an account).
  ann->send("friend add nosuchuser");
  ASSERT_TRUE(ann->waitFor({ev("notice"), "nosuchuser"}, 10s)) << ann->eventText();

  // The daemon goes down and comes back; ann's client logs in again.
  service.stop();
  ASSERT_TRUE(ann->waitFor({ev("ended")}, 10s)) << ann->eventText();
  ASSERT_TRUE(startService());
  ASSERT_TRUE(ann->waitFor({ev("loggedIn")}, 40s, 2)) << ann->eventText();

  ConsoleProcess& bobAgain = loggedInConsole("bob", "bob-pw");
  ASSERT_TRUE(bobAgain.waitFor({ev("im"), user("ann"), text("are you there?")}, 10s))
      << bobAgain.eventText();
  ASSERT_TRUE(bobAgain.waitFor({ev("im"), user("ann"), text("second one")}, 10s));
  ASSERT_TRUE(ann->waitFor({ev("imConfirmed"), user("bob"), text("are you there?")}, 10s))
      << ann->eventText();
  ASSERT_TRUE(ann->waitFor({ev("imConfirmed"), user("bob"), text("second one")}, 10s));
  // In order: the first waiting message came first.
  const auto events = bobAgain.events();
  std::size_t first = 0, second = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].find("are you there?") != std::string::npos) first = i;
    if (events[i].find("second one") != std::string::npos) second = i;
  }
  EXPECT_LT(first, second);

  // Never twice: the next login brings nothing.
  bobAgain.send("quit");
  EXPECT_EQ(bobAgain.wait(10s), 0);
  ConsoleProcess& third = loggedInConsole("bob", "bob-pw");
  third.send("friends");
  ASSERT_TRUE(third.waitFor({ev("friends")}, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(third.count({ev("im")}), 0) << third.eventText();
}

TEST_F(ConsoleEndToEnd, RelaysAreCappedPerSenderAndTheSenderStaysConnected) {
  ConsoleProcess* ann = nullptr;
  ConsoleProcess* bob = nullptr;
  friends(ann, bob);
  bob->send("open ann");
  ASSERT_TRUE(bob->waitFor({ev("opened"), user("ann")}, 10s));
  // 400 keys in one go, far above the relay rate.
  ann->send("type bob " + std::string(400, 'k'));
  ASSERT_TRUE(ann->waitFor({ev("typed"), "\"characters\":400"}, 20s)) << ann->eventText();
  std::this_thread::sleep_for(1500ms);
  const int relayed = bob->count({ev("keys"), user("ann")});
  std::cout << "[ figure ] 400 keys sent at once, " << relayed << " relayed" << std::endl;
  EXPECT_GT(relayed, 0);
  EXPECT_LT(relayed, 100) << "the relay rate holds";
  // Messages are not relays: one still goes through, and ann is still in.
  ann->send("im bob still here");
  ASSERT_TRUE(bob->waitFor({ev("im"), text("still here")}, 10s)) << bob->eventText();
  EXPECT_NE(service.output().find("dropped"), std::string::npos) << "the drop is logged";
}

TEST_F(ConsoleEndToEnd, TheHundredAndFirstFriendIsRefusedByTheClient) {
  addUser("ann", "ann-pw");
  for (int i = 0; i < 101; ++i) addUser("f" + std::to_string(i), "pw");
  ConsoleProcess& ann = loggedInConsole("ann", "ann-pw");
  for (int i = 0; i < 100; ++i) ann.send("friend add f" + std::to_string(i));
  ASSERT_TRUE(ann.waitFor({ev("friendAdded")}, 30s, 100)) << ann.eventText();
  ann.send("friend add f100");
  ASSERT_TRUE(ann.waitFor({ev("message"), "You can only have 100 friends"}, 10s))
      << ann.eventText();
  ann.send("friends");
  ASSERT_TRUE(ann.waitFor({ev("friends")}, 10s));
  EXPECT_EQ(ann.count({ev("friends"), "\"f100\""}), 0);
  EXPECT_EQ(ann.count({ev("friendAdded"), "\"f100\""}), 0);
}

TEST_F(ConsoleEndToEnd, EveryCommandGetsAResultOrAnErrorThatSaysWhy) {
  ConsoleProcess* ann = nullptr;
  ConsoleProcess* bob = nullptr;
  friends(ann, bob);
  const auto command = [](const std::string& c) { return "\"command\":\"" + c + "\""; };
  const struct {
    std::string line;
    std::vector<std::string> answer;  // parts of the event that answers it
  } cases[] = {
      {"friend remove nobody42",
       {ev("error"), command("friend remove nobody42"), "nobody42 is not in your friends list."}},
      {"open nobody42",
       {ev("error"), command("open nobody42"), "nobody42 is not in your friends list."}},
      {"type nobody42 hi", {ev("error"), command("type nobody42 hi"), "not in your friends list"}},
      {"friend", {ev("error"), command("friend"), "friend add NAME"}},
      {"friend bob", {ev("error"), command("friend bob"), "friend add NAME"}},
      {"friend add", {ev("error"), command("friend add"), "needs a user name"}},
      {"friend add bob",
       {ev("error"), command("friend add bob"), "bob is already in your friends list."}},
      {"open bob", {ev("opened"), user("bob")}},
      {"close bob", {ev("conversationClosed"), user("bob")}},
      {"close bob", {ev("error"), command("close bob"), "No conversation with bob is open."}},
      {"im bob ping", {ev("imSent"), user("bob"), text("ping")}},
  };
  for (const auto& c : cases) {
    const int before = ann->count(c.answer);
    ann->send(c.line);
    EXPECT_TRUE(ann->waitFor(c.answer, 10s, before + 1)) << c.line << "\n" << ann->eventText();
  }
  ASSERT_TRUE(ann->waitFor({ev("imConfirmed"), user("bob"), text("ping")}, 10s));
  // The refused commands sent nothing: the service's answers would show.
  ann->send("friends");
  ASSERT_TRUE(ann->waitFor({ev("friends")}, 10s));
  EXPECT_EQ(ann->count({ev("friendRemoved")}), 0) << ann->eventText();
  EXPECT_EQ(ann->count({ev("presence"), user("bob")}), 1) << "only the one of the login";
  EXPECT_EQ(ann->count({ev("notice")}), 0) << ann->eventText();
}

TEST_F(ConsoleEndToEnd, CommandsBeforeTheLoginWaitAndBadCommandsSaySo) {
  addUser("ann", "ann-pw");
  addUser("bob", "bob-pw");
  ConsoleProcess& ann = console("ann", "ann-pw");
  ann.send("friend add bob");  // sent before the login completes
  ann.send("dance");
  ann.send("im");
  ASSERT_TRUE(ann.waitFor({ev("friendAdded"), user("bob"), kOffline}, 20s)) << ann.eventText();
  EXPECT_EQ(ann.count({ev("error"), "Unknown command"}), 1) << ann.eventText();
  EXPECT_EQ(ann.count({ev("error"), "needs a user name"}), 1) << ann.eventText();
  // The end of the input ends the run.
  ann.closeInput();
  EXPECT_EQ(ann.wait(10s), 0);
}

}  // namespace
}  // namespace nuvro
