// A withdrawn client's refusal, kept by session id, follows the client through the sessions it
// takes over and whatever ends around it, until its own commit ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jou/journal_client_commits.h"
#include "journal_test_doubles.h"

using journal_management::ClientCommits;

namespace {

// Session 1 is refused; 2 takes it over, and 3 takes 2 over. Another client, 9, waits.
struct Sessions {
  RecordingRequester mFirst{1};
  RecordingRequester mSecond{2};
  RecordingRequester mThird{3};
  RecordingRequester mOther{9};
  ClientCommits mClients;
};

struct Case {
  char const* mName;
  std::function<void(Sessions&)> mAfter;
  bool mRefused;  // whether session 3's client is still refused
};

}  // namespace

TEST(ClientCommitsTest, ARefusalFollowsItsClientUntilItsCommitEnds) {
  std::vector<Case> const cases = {
      {"nothing more", [](Sessions&) {}, true},
      {"the sessions taken over end",
       [](Sessions& s) {
         s.mClients.forget(&s.mFirst, 1);
         s.mClients.forget(&s.mSecond, 2);
       },
       true},
      {"another client accepts", [](Sessions& s) { s.mClients.accepted(&s.mOther, 5); }, true},
      {"every waiting update is accepted", [](Sessions& s) { s.mClients.acceptedAll(); }, true},
      {"another client goes", [](Sessions& s) { s.mClients.forget(&s.mOther, 9); }, true},
      {"all of it, in turn",
       [](Sessions& s) {
         s.mClients.acceptedAll();
         s.mClients.forget(&s.mFirst, 1);
         s.mClients.forget(&s.mOther, 9);
         s.mClients.forget(&s.mSecond, 2);
       },
       true},
      {"its accept", [](Sessions& s) { EXPECT_NE("", s.mClients.refusesAccept(&s.mThird)); }, false},
      {"its commit ends", [](Sessions& s) { EXPECT_TRUE(s.mClients.endRefusal(&s.mThird)); }, false},
      {"its client goes", [](Sessions& s) { s.mClients.forget(&s.mThird, 3); }, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    Sessions s;
    s.mClients.updated(&s.mFirst);
    s.mClients.updated(&s.mOther);
    s.mClients.refused({1}, ClientCommits::UNDO_REFUSED, true);
    s.mClients.tookOver(&s.mSecond, 1);
    s.mClients.tookOver(&s.mThird, 2);
    c.mAfter(s);
    EXPECT_EQ(c.mRefused, s.mClients.isRefused(&s.mThird));
    std::string const update = s.mClients.updateRefusal(&s.mThird);
    EXPECT_EQ(c.mRefused ? 0u : std::string::npos, update.find("Update refused: an update of this commit was refused"));
    if (!c.mRefused) continue;
    std::string const accept = s.mClients.refusesAccept(&s.mThird);
    EXPECT_EQ(0u, accept.find("Commit refused: an update of it was refused")) << accept;
    EXPECT_FALSE(s.mClients.isRefused(&s.mThird));
  }
}

// A client refused because its update no longer applied keeps that cause through a takeover.
TEST(ClientCommitsTest, ATakeoverKeepsTheCauseOfTheRefusal) {
  Sessions s;
  s.mClients.refused({1}, ClientCommits::NO_LONGER_APPLIES, true);
  s.mClients.tookOver(&s.mSecond, 1);
  s.mClients.forget(&s.mFirst, 1);
  std::string const accept = s.mClients.refusesAccept(&s.mSecond);
  EXPECT_NE(std::string::npos, accept.find("no longer applied once the updates of another session")) << accept;
}
