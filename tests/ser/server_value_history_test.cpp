// Histories of one resource value on the real TesseraServer: big, small and deleted values, then
// modifications, cuts and carry-overs. What a client reads live, after a restart, after the
// clusters are rebuilt from the stored change sets, after each dump is loaded into a new server
// and after the journal is read back is, byte for byte, what a model of the change sets says. A
// modification starts from the value the resource holds at its change set, never from an older
// value file; a cut past the largest value size is refused with the rest of its update.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "com/common_cluster_util.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_value_limit.h"
#include "loc/local_cluster_files.h"

#include "server_client.h"
#include "server_cluster_image.h"

using namespace server_test;

namespace {

using tessera_cluster::ClusterChangeSet;
using tessera_cluster::ClusterCode;
using Bytes = std::vector<signed char>;

unsigned short const RESOURCE = 1;
std::int64_t const CARRY = tessera_resource_file::Util::CARRY_OVER_OFFSET;
std::int64_t const LIMIT = std::int64_t(tessera_resource_file::MAX_VALUE_SIZE);

// A value as a client reads it.
struct Value {
  enum Kind { NONE, SMALL, BIG, UNREADABLE };
  Kind mKind = NONE;
  std::string mBytes;  // UNREADABLE: what went wrong

  bool operator==(Value const& arOther) const { return mKind == arOther.mKind && mBytes == arOther.mBytes; }
};

std::ostream& operator<<(std::ostream& arStream, Value const& arValue) {
  static char const* const kinds[] = {"no value", "small value", "big value", "unreadable"};
  arStream << kinds[arValue.mKind];
  if (Value::UNREADABLE == arValue.mKind) return arStream << " (" << arValue.mBytes << ")";
  if (Value::NONE == arValue.mKind) return arStream;
  arStream << " of " << arValue.mBytes.size() << " bytes";
  if (arValue.mBytes.size() <= 16) arStream << " \"" << arValue.mBytes << "\"";
  return arStream;
}

// Where two values of the same size first differ; their size when they do not.
std::size_t firstDifference(std::string const& arA, std::string const& arB) {
  std::size_t at = 0;
  while (at < arA.size() && at < arB.size() && arA[at] == arB[at]) ++at;
  return at;
}

void expectValue(Value const& arExpected, Value const& arRead, std::string const& arWhere) {
  EXPECT_EQ(arExpected, arRead) << arWhere << ": the bytes differ from byte "
                                << firstDifference(arExpected.mBytes, arRead.mBytes);
}

std::string bytesOf(std::size_t aSize, int aSeed) {
  std::string out(aSize, '\0');
  for (std::size_t i = 0; i < aSize; ++i) out[i] = static_cast<char>((i * 7 + std::size_t(aSeed) * 31 + i / 251) % 251 + 1);
  return out;
}

std::string const V1 = bytesOf(100000, 1);
std::string const V2 = bytesOf(40000, 2);

enum OpKind { SET, DELETE, MODIFY, CUT, CARRY_OVER };

struct Op {
  OpKind mKind;
  std::int64_t mOffset = 0;
  std::string mData;
};

Op set(std::string aData) { return Op{SET, 0, std::move(aData)}; }
Op del() { return Op{DELETE, 0, ""}; }
Op modify(std::int64_t aOffset, std::string aData) { return Op{MODIFY, aOffset, std::move(aData)}; }
Op cut(std::int64_t aOffset) { return Op{CUT, aOffset, ""}; }
Op carry(std::string aData = "") { return Op{CARRY_OVER, CARRY, std::move(aData)}; }

// One commit: its change set, after updates of the same transaction that the server refuses.
struct Step {
  std::vector<Op> mOps;
  std::vector<std::vector<Op>> mRefused{};
};

Step step(std::vector<Op> aOps) { return Step{std::move(aOps)}; }
Step one(Op aOp) { return Step{{std::move(aOp)}}; }

struct Case {
  char const* mName;
  std::vector<Step> mSteps;
};

// The first change set of every case creates the resource.
std::vector<Case> const CASES = {
    {"big, small, modify", {one(set(V1)), one(set("small")), one(modify(2, "XY"))}},
    {"big, small, modify past its end", {one(set(V1)), one(set("small")), one(modify(10, "Z"))}},
    {"big, deleted, modify", {one(set(V1)), one(del()), one(modify(2, "XY"))}},
    {"big, small, cut", {one(set(V1)), one(set("small")), one(cut(3))}},
    {"big, small, cut past its end", {one(set(V1)), one(set("small")), one(cut(10))}},
    {"big, deleted, cut", {one(set(V1)), one(del()), one(cut(0))}},
    {"big, small, carry-over", {one(set(V1)), one(set("small")), one(carry())}},
    {"big, deleted, carry-over", {one(set(V1)), one(del()), one(carry())}},
    {"big, deleted", {one(set(V1)), one(del())}},
    {"big, small", {one(set(V1)), one(set("small"))}},
    {"big cut to nothing", {one(set(V1)), one(cut(0))}},
    {"big cut to nothing, then written", {one(set(V1)), one(cut(0)), one(modify(5, "again"))}},
    {"no value, cut", {step({}), one(cut(3))}},
    {"no value, carry-over", {step({}), one(carry())}},
    {"no value, carry-over with data, then modify", {step({}), one(carry("ignored")), one(modify(1, "Q"))}},
    {"small, cut at 0", {one(set("small")), one(cut(0))}},
    {"small, carry-over, modify", {one(set("small")), one(carry()), one(modify(1, "Q"))}},
    {"big, small, modify, modify far out", {one(set(V1)), one(set("small")), one(modify(1, "A")), one(modify(70000, "B"))}},
    {"big, small, big set anew", {one(set(V1)), one(set("small")), one(set(V2))}},
    {"big, deleted, big set anew, modify", {one(set(V1)), one(del()), one(set(V2)), one(modify(39999, "end"))}},
    // Within one change set: the modification starts from what the operations before it left.
    {"small and modify in one change set", {one(set(V1)), step({set("small"), modify(2, "XY")})}},
    {"modify, delete, modify in one change set", {one(set(V1)), step({modify(0, "A"), del(), modify(2, "XY")})}},
    {"modify, small, cut in one change set", {one(set(V1)), step({modify(0, "A"), set("tiny"), cut(2)})}},
    // Refused with the rest of its update: the change set after them in the same commit stands.
    {"cuts past the largest size",
     {one(set(V1)), Step{{modify(3, "Q")}, {{cut(LIMIT + 1)}, {cut(CARRY - 1)}, {modify(0, "x"), cut(LIMIT + 7)}}}}},
    {"cut past the largest size of no value", {step({}), Step{{carry()}, {{cut(CARRY - 1)}}}}},
    {"cut at the largest size", {one(set("small")), one(cut(LIMIT))}},
};

std::string modified(std::string aValue, std::int64_t aOffset, std::string const& arData) {
  std::size_t const offset = static_cast<std::size_t>(aOffset);
  if (aValue.size() < offset + arData.size()) aValue.resize(offset + arData.size(), '\0');
  std::copy(arData.begin(), arData.end(), aValue.begin() + static_cast<std::ptrdiff_t>(offset));
  return aValue;
}

// The value after the operation: a modification of any kind leaves a big value, made from the
// bytes the resource held (none when it had no value).
Value apply(Value aValue, Op const& arOp) {
  switch (arOp.mKind) {
    case SET:
      return Value{arOp.mData.size() >= 32768 ? Value::BIG : Value::SMALL, arOp.mData};
    case DELETE:
      return Value{};
    case MODIFY:
      return Value{Value::BIG, modified(aValue.mBytes, arOp.mOffset, arOp.mData)};
    case CUT:
      return Value{Value::BIG, aValue.mBytes.substr(0, std::min<std::size_t>(aValue.mBytes.size(), std::size_t(arOp.mOffset)))};
    case CARRY_OVER:
      return Value{Value::BIG, aValue.mBytes};
  }
  return aValue;
}

Value expected(std::vector<Step> const& arSteps) {
  Value value;
  for (Step const& s : arSteps) {
    for (Op const& op : s.mOps) value = apply(value, op);
  }
  return value;
}

ClusterCode codeOf(std::size_t aCase) { return ClusterCode(0x5157, std::int64_t(aCase) + 1); }

Bytes streamOf(ClusterCode const& arCode, std::vector<Op> const& arOps, bool aCreate) {
  ClusterChangeSet set(arCode, 1);
  if (aCreate) set.createResource(RESOURCE);
  for (Op const& op : arOps) {
    signed char const* data = reinterpret_cast<signed char const*>(op.mData.data());
    unsigned int const size = static_cast<unsigned int>(op.mData.size());
    switch (op.mKind) {
      case SET:
        set.setValue(RESOURCE, data, size);
        break;
      case DELETE:
        set.deleteValue(RESOURCE);
        break;
      case MODIFY:
      case CUT:
      case CARRY_OVER:
        set.modifyValue(RESOURCE, static_cast<unsigned long>(op.mOffset), size, data);
        break;
    }
  }
  return server_test::streamOf(set);
}

class HistoryClient : public WriteSession {
public:
  explicit HistoryClient(unsigned short aPort) : WriteSession(aPort) {}

  // The refused updates, each answered with class 31 "Value too big.", then the change set and
  // the accept; the id EndTransaction reports.
  std::int64_t commitStep(ClusterCode const& arCode, Step const& arStep, bool aCreate) {
    AskTransactionEvent askTransaction;
    askTransaction.mKind = 1;
    ask(mClient, ++mToken, askTransaction);
    for (std::vector<Op> const& refused : arStep.mRefused) {
      UpdateClusterEvent update;
      update.mChangeSet = streamOf(arCode, refused, false);
      std::uint32_t const token = ++mToken;
      mClient.send(token, UPDATE_CLUSTER_REQUEST, requestBody(update));
      int answers = 0;
      int failures = 0;
      for (int i = 0; i < 2; ++i) {
        session_test::Frame const reply = mClient.expectFrame(20000);
        EXPECT_EQ(token, reply.mHeader.mToken);
        if (reply.mHeader.mNumber == NULL_RESPONSE) ++answers;
        if (reply.mHeader.mNumber != EXCEPTION_RESPONSE) continue;
        ++failures;
        std::unique_ptr<ExceptionEvent> const failure = session_test::decodeReply<ExceptionEvent>(reply);
        EXPECT_EQ(31, failure->mErrorClass);
        EXPECT_EQ(0u, failure->mText.find("Value too big.")) << failure->mText;
      }
      EXPECT_EQ(1, answers);
      EXPECT_EQ(1, failures);
    }
    UpdateClusterEvent update;
    update.mChangeSet = streamOf(arCode, arStep.mOps, aCreate);
    mClient.send(++mToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
    expectNumber(mClient, NULL_RESPONSE);
    AcceptCommitEvent accept;
    mClient.send(++mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
    expectNumber(mClient, NULL_RESPONSE);
    EndTransactionEvent end;
    return ask(mClient, ++mToken, end)->mLastAcceptedId;
  }

  // The value from the cluster's image; a big one in segments of its value file.
  Value read(ClusterCode const& arCode) {
    GetClusterNewEvent get;
    get.mClusterCode = codeBytes(arCode);
    mClient.send(++mToken, GET_CLUSTER_NEW_REQUEST, requestBody(get));
    session_test::Frame const reply = mClient.expectFrame(20000);
    if (reply.mHeader.mNumber != GET_CLUSTER_NEW_RESPONSE || reply.mBody.empty()) {
      return Value{Value::UNREADABLE, "no cluster"};
    }
    std::unique_ptr<tessera_cluster::ClusterI> const cluster = clusterOfReply(reply);
    if (!cluster || !cluster->hasResource(RESOURCE)) return Value{Value::UNREADABLE, "no resource"};
    try {
      signed char const* data = nullptr;
      unsigned int length = 0;
      if (!cluster->getValue(RESOURCE, data, length)) return Value{};
      return Value{Value::SMALL, std::string(reinterpret_cast<char const*>(data), length)};
    } catch (tessera_utilities::ExternalValueException const&) {
    }
    std::string failure;
    std::int64_t const total = segment(arCode, 0, 0, nullptr, failure);
    if (total < 0) return Value{Value::UNREADABLE, failure.empty() ? "size " + std::to_string(total) : failure};
    Value value{Value::BIG, ""};
    while (value.mBytes.size() < std::size_t(total)) {
      std::string part;
      if (segment(arCode, value.mBytes.size(), 65535, &part, failure) != total || part.empty()) {
        return Value{Value::UNREADABLE, "segment at " + std::to_string(value.mBytes.size()) + " " + failure};
      }
      value.mBytes += part;
    }
    return value;
  }

private:
  // The value's total size as a segment read answers it; the failure text of an exception reply.
  std::int64_t segment(ClusterCode const& arCode, std::size_t aOffset, std::uint16_t aSize, std::string* apBytes,
                       std::string& arFailure) {
    GetResourceSegmentEvent segment;
    segment.mClusterCode = codeBytes(arCode);
    segment.mResourceIndex = RESOURCE;
    segment.mOffset = static_cast<std::int64_t>(aOffset);
    segment.mSize = aSize;
    mClient.send(++mToken, GET_RESOURCE_SEGMENT_REQUEST, requestBody(segment));
    session_test::Frame const reply = mClient.expectFrame(20000);
    if (reply.mHeader.mNumber == EXCEPTION_RESPONSE) {
      std::unique_ptr<ExceptionEvent> const exception = session_test::decodeReply<ExceptionEvent>(reply);
      arFailure = "class " + std::to_string(exception->mErrorClass) + " " + exception->mText;
      return -1;
    }
    if (reply.mHeader.mNumber != GET_RESOURCE_SEGMENT_RESPONSE) {
      arFailure = "reply " + std::to_string(reply.mHeader.mNumber);
      return -1;
    }
    std::unique_ptr<GetResourceSegmentEvent> const answer = session_test::decodeReply<GetResourceSegmentEvent>(reply);
    if (nullptr != apBytes) apBytes->assign(answer->mData.begin(), answer->mData.end());
    return answer->mTotalSize;
  }
};

// Every case's value, as a server in the folder gives it to a new client.
void expectValues(unsigned short aPort, std::string const& arWhere) {
  HistoryClient client(aPort);
  for (std::size_t i = 0; i < CASES.size(); ++i) {
    SCOPED_TRACE(CASES[i].mName);
    expectValue(expected(CASES[i].mSteps), client.read(codeOf(i)), arWhere);
  }
}

// A server in the folder, then again after a restart.
void expectValuesAcrossARestart(Folder const& arFolder, std::string const& arWhere) {
  for (char const* when : {"", ", restarted"}) {
    RunningServer server(arFolder);
    server.expectStarted();
    expectValues(server.mPort, arWhere + when);
    EXPECT_EQ(0, server.quit());
  }
}

// A new server in the folder takes the source's store in by the console command.
// The command's answer begins with arReply.
void expectLoaded(Folder const& arFolder, std::string const& arCommand, std::string const& arReply,
                  std::string const& arWhere) {
  SCOPED_TRACE(arWhere);
  arFolder.write("tessera.config.tessera", CONFIG);
  {
    RunningServer server(arFolder);
    server.expectStarted();
    std::string const reply = server.console(arCommand);
    EXPECT_EQ(0u, reply.rfind(arReply, 0)) << reply;
    expectValues(server.mPort, arWhere);
    EXPECT_EQ(0, server.quit());
  }
  expectValuesAcrossARestart(arFolder, arWhere);
  EXPECT_EQ(std::string::npos, arFolder.read("tessera.log.tessera").find("applyClusterChangeSet"));
}

TEST(ServerValueHistory, EveryPathReadsWhatTheChangeSetsSay) {
  session_test::Watchdog watchdog(std::chrono::seconds(400), "value history");
  Folder folder("value_history");
  folder.write("tessera.config.tessera", CONFIG);
  std::int64_t last = 0;
  {
    RunningServer server(folder);
    server.expectStarted();
    HistoryClient client(server.mPort);
    for (std::size_t i = 0; i < CASES.size(); ++i) {
      Case const& c = CASES[i];
      SCOPED_TRACE(c.mName);
      for (std::size_t s = 0; s < c.mSteps.size(); ++s) {
        EXPECT_EQ(++last, client.commitStep(codeOf(i), c.mSteps[s], 0 == s));
        std::vector<Step> const done(c.mSteps.begin(), c.mSteps.begin() + std::ptrdiff_t(s) + 1);
        expectValue(expected(done), client.read(codeOf(i)), "live, step " + std::to_string(s + 1));
      }
    }
    std::string const stored = std::to_string(last) + "\n\n";
    EXPECT_EQ(stored, server.console("getLastCorrectRevision"));
    EXPECT_EQ(stored, server.console("dumpRevision 0 " + folder.path("revision")));
    EXPECT_EQ(stored, server.console("dumpChangeSets 0 " + folder.path("changeSets")));
    EXPECT_EQ(0, server.quit());
  }
  EXPECT_EQ(std::string::npos, folder.read("tessera.log.tessera").find("applyClusterChangeSet"));
  // The journal of the run that wrote the values.
  Folder journal("value_history_journal");
  boost::filesystem::create_directories(journal.path("source"));
  boost::filesystem::copy_file(folder.path(tessera_utilities::Constants::JOURNAL_FILE),
                               journal.path("source/" + tessera_utilities::Constants::JOURNAL_FILE));
  expectValuesAcrossARestart(folder, "the source store");

  // Without their images the clusters are rebuilt from the stored change sets.
  for (std::size_t i = 0; i < CASES.size(); ++i) {
    std::string const image = folder.path(local_management::ClusterFileNames::getDataFile(codeOf(i), false));
    ASSERT_TRUE(boost::filesystem::exists(image)) << image;
    boost::filesystem::remove(image);
  }
  expectValuesAcrossARestart(folder, "rebuilt");

  Folder changeSets("value_history_change_sets");
  expectLoaded(changeSets, "loadChangeSets " + folder.path("changeSets"), std::to_string(last) + "\n\n",
               "the loaded change sets");
  Folder revision("value_history_revision");
  expectLoaded(revision, "loadRevision " + folder.path("revision"), "Loaded ", "the loaded revision");
  expectLoaded(journal, "journalRead " + journal.path("source"), "\n", "the replayed journal");
}

}  // namespace
