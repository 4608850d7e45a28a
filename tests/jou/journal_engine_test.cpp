/*
 * Runs journaled requests against a real storage engine and checks what the client is sent, what
 * the store keeps and what the journal file holds. A test starts the journal, sends encoded bodies
 * through the manager, waits with drain until they are taken, and then compares recorded frames,
 * store content or file bytes. The file is decoded here from its byte layout, so the expected form
 * does not depend on the journal's own reader. The journal works on the engine's objects, so it is
 * started once the engine runs and stopped before the engine goes.
 */
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../loc/engine_test_fixture.h"
#include "../pag/page_test_watchdog.h"
#include "jou/journal_engine_backend.h"
#include "jou/journal_manager.h"
#include "journal_test_doubles.h"
#include "journal_test_files.h"
#include "com/common_sha1.h"
#include "loc/local_branch_impl.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_response_cache.h"

using journal_management::EngineBackend;
using journal_management::Manager;
using tessera_utilities::BYTE_ORDER_NATIVE;
using tessera_utilities::DataBuffer;

namespace {

// The C++ type of each value put fixes its width in the body, so callers write std::uint32_t{1} or
// std::int64_t{0} rather than bare literals. A bare 0 would be put as an int and shift the fields
// behind it.
Bytes encode(std::function<void(DataBuffer&)> const& arWriter) {
  DataBuffer buffer(0);
  arWriter(buffer);
  return bufferBytes(buffer);
}

// A journal file read straight from its layout: a 12-byte header of three little-endian u32,
// then records of u32 L, ok byte, native-order byte, i32 number, L - 6 payload bytes, u32 L.
struct LayoutRecord {
  // Counted from the start of the bytes handed to readLayout, header included, so the first record
  // has offset 12.
  std::size_t mOffset;
  // Covers the two flag bytes, the number and the payload, but not the two length words. A payload
  // of 3 bytes gives 9, and the whole record then takes 17 bytes.
  std::uint32_t mLength;
  bool mOk;
  bool mNative;
  std::int32_t mNumber;
  Bytes mPayload;
};

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not land
// in the sign bit of an int. There is no bounds check: the caller makes sure that aAt + 4 bytes
// exist.
std::uint32_t littleEndian(Bytes const& arBytes, std::size_t aAt) {
  return static_cast<std::uint32_t>(arBytes[aAt]) | static_cast<std::uint32_t>(arBytes[aAt + 1]) << 8 |
         static_cast<std::uint32_t>(arBytes[aAt + 2]) << 16 | static_cast<std::uint32_t>(arBytes[aAt + 3]) << 24;
}

// The header and the records of the requests, without the journal's own marks.
Bytes requestsOnly(Bytes const& arFile) {
  // Without this, begin() + 12 would lie past the end of a short file. The bytes go back unchanged
  // and readLayout then reports the short header.
  if (arFile.size() < 12) return arFile;
  return Bytes(arFile.begin(), arFile.begin() + 12) + withoutMarks(Bytes(arFile.begin() + 12, arFile.end()));
}

// Walks the file from record to record by the leading length. A damaged record is reported as a
// test failure and ends the walk, and the records before it are still returned. The checks are the
// non-fatal kind because ASSERT macros cannot be used in a function that returns a value.
std::vector<LayoutRecord> readLayout(Bytes const& arFile) {
  std::vector<LayoutRecord> records;
  EXPECT_LE(12u, arFile.size());
  if (arFile.size() < 12) return records;
  EXPECT_EQ(1u, littleEndian(arFile, 0));
  EXPECT_EQ(24u, littleEndian(arFile, 4));
  EXPECT_EQ(1u, littleEndian(arFile, 8));
  std::size_t at = 12;
  while (at < arFile.size()) {
    LayoutRecord record{};
    record.mOffset = at;
    // The smallest record has an empty payload: 4 length bytes, 6 bytes of flags and number, and 4
    // trailing length bytes. Testing for 14 first also keeps the read of the length inside the
    // file.
    if (arFile.size() - at < 14) {
      ADD_FAILURE() << "cut record at " << at;
      break;
    }
    record.mLength = littleEndian(arFile, at);
    // A length below 6 would put the payload's end before its start. The sum is formed in
    // std::size_t, because in 32 bits a length of 0xFFFFFFFF plus 8 would wrap to 7 and pass.
    if (record.mLength < 6 || arFile.size() - at < std::size_t{record.mLength} + 8) {
      ADD_FAILURE() << "bad length " << record.mLength << " at " << at;
      break;
    }
    EXPECT_LE(arFile[at + 4], 1u);
    EXPECT_LE(arFile[at + 5], 1u);
    record.mOk = arFile[at + 4] != 0;
    record.mNative = arFile[at + 5] != 0;
    record.mNumber = static_cast<std::int32_t>(littleEndian(arFile, at + 6));
    // The payload starts after length, flags and number, and ends where the trailing length
    // begins. With a length of 9 that is at + 10 up to at + 13, which is 3 bytes.
    record.mPayload.assign(arFile.begin() + static_cast<std::ptrdiff_t>(at + 10),
                           arFile.begin() + static_cast<std::ptrdiff_t>(at + 4 + record.mLength));
    EXPECT_EQ(record.mLength, littleEndian(arFile, at + 4 + record.mLength)) << "trailing length at " << at;
    // The 8 stands for the two length words, which the length itself does not count.
    at += std::size_t{record.mLength} + 8;
    records.push_back(record);
  }
  return records;
}

// The journal over the real storage engine, with a recording client connection.
class JournalEngineTest : public engine_test::EngineTest {
protected:
  // The loop in drain has no time limit of its own, so the whole test runs under a watchdog set to
  // 120 seconds.
  JournalEngineTest() : mWatchdog(std::chrono::seconds(120), "journal engine test") {}

  // Needs a running engine. The backend is built before the manager, which is given a reference to
  // it. As the layout test below shows, mode 0 journals the changing requests, mode 1 journals
  // every kind sent there, and mode 2 leaves no file.
  void startJournal(std::uint32_t aMode = 0) {
    // The console hook returns its line with a prefix, so a test can recognise in the reply that
    // the command went through this hook and came back.
    mBackend = std::make_unique<EngineBackend>(
        manager(), *mCore->getPageManager(),
        EngineBackend::CoreHooks{[](std::string const& arLine) { return "console: " + arLine; }, nullptr});
    mJournal = std::make_unique<Manager>(tessera_utilities::ProxyT<server_namespace::Core>(), *mBackend, aMode,
                                         tessera_utilities::Constants::JOURNAL_FILE);
    mJournal->initialize();
  }
  // The manager uses the backend and therefore goes first. A second call does nothing, since both
  // pointers are empty by then; tests that stop the journal themselves rely on that in TearDown.
  void stopJournal() {
    mJournal.reset();
    mBackend.reset();
  }
  // A test that leaves early through an ASSERT still has its journal running. It is stopped here
  // before the base class takes down the engine that the backend refers to.
  void TearDown() override {
    stopJournal();
    engine_test::EngineTest::TearDown();
  }

  // Hands one request to the manager as the client connection would. The token comes back in the
  // reply frames and tells answers apart. The call does not wait for the request to be handled, so
  // drain has to follow before frames are read.
  void send(unsigned int aNumber, Bytes const& arBody, unsigned int aToken = 1) {
    // The extra byte keeps the block's capacity above zero for a request without a body, such as
    // number 55.
    ACE_Message_Block payload(arBody.size() + 1);
    payload.copy(reinterpret_cast<char const*>(arBody.data()), arBody.size());
    mJournal->onEvent(mRequester, ++mStamp, aToken, aNumber, payload, BYTE_ORDER_NATIVE);
  }
  // Polls until the count of requests taken has caught up with the count added. That says nothing
  // about the store having saved a change set, which is why tests that look at saved data call
  // waitSaved as well.
  void drain() {
    while (mJournal->getImpl()->getTaken() < mJournal->getImpl()->getAdded()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Creates resources aFirst to aResources of the cluster, each with a statement.
  static Bytes updateBody(tessera_cluster::ClusterCode const& arCode, std::int32_t aResources, std::int32_t aFirst = 1) {
    tessera_cluster::ClusterChangeSet changeSet(arCode, 1);
    // Both ends are included: updateBody(first, 5, 4) creates resources 4 and 5, which continue
    // the 1 to 3 of an earlier updateBody(first, 3).
    for (std::int32_t i = aFirst; i <= aResources; ++i) {
      changeSet.createResource(i);
      changeSet.addRelation(i, 1, arCode, 1, arCode);
    }
    engine_test::Bytes const stream = engine_test::streamOf(changeSet);
    return encode([&](DataBuffer& b) { b.put(stream); });
  }
  // Requests 3 and 8 share this body. With an empty string the metadata vector is empty, which is
  // the accept that the journal writes for itself when it stops.
  static Bytes acceptBody(std::string const& arMetadata) {
    return encode([&](DataBuffer& b) {
      b.put(std::uint64_t{0});
      b.put(std::int64_t{0});
      b.put(std::vector<signed char>(arMetadata.begin(), arMetadata.end()));
    });
  }

  // Every saved change set with its metadata, and the clusters as stored.
  std::string storeContent(std::vector<tessera_cluster::ClusterCode> const& arClusters) {
    // Turns the store into one string, so that two stores can be compared with a single EXPECT_EQ.
    // The change sets have to be saved before this is called.
    std::ostringstream text;
    local_management::Branch& b = branch();
    for (std::int64_t id = b.getFirstSavedChangeSetId(); id <= b.getLastAcceptedChangeSetId(); ++id) {
      std::vector<signed char> metadata;
      b.getChangeSetContext(tessera_utilities::ConsoleContext(nullptr, nullptr), id, metadata);
      text << id << ": " << std::string(metadata.begin(), metadata.end()) << "\n";
    }
    for (tessera_cluster::ClusterCode const& code : arClusters) {
      // The cluster's stored image, as a GetClusterNew reply sends it.
      tessera_session::RawResponseBuffer const* image = b.getClusterRawResponse(code);
      // A cluster without an image adds no text, so a cluster missing from one of two stores shows
      // up as a difference in the strings.
      if (image == nullptr) continue;
      std::string bytes(image->getSize(), '\0');
      image->read(0, &bytes[0], image->getSize());
      // Ends the use of the image, so it has to come after the bytes are copied out.
      image->done();
      text << bytes << "\n";
    }
    return text.str();
  }

  // Every change set from 1 to aLast carries a stored digest that matches its records.
  void expectDigestsHold(std::int64_t aLast) {
    // Recomputes each digest from the stored records and checks it against the saved one. A
    // failing ASSERT leaves only this helper, and the calling test goes on. The change sets up to
    // aLast have to be saved already.
    for (std::int64_t id = 1; id <= aLast; ++id) {
      local_management::ProxyT<local_management::ChangeSetRecord> const changeSet = impl().getGuard().getChangeSetPtr(id);
      ASSERT_NE(nullptr, changeSet.getPointer()) << id;
      // A SHA-1 digest is 20 bytes long.
      std::uint8_t stored[20] = {};
      ASSERT_TRUE(impl().getGuard().getDigest(id, stored)) << id;
      tessera_utilities::Sha1 sha1;
      impl().checksumChangeSet(changeSet, sha1);
      EXPECT_TRUE(sha1.verifyDigest(stored)) << id;
    }
  }

  page_test::Watchdog mWatchdog;
  std::unique_ptr<EngineBackend> mBackend;
  std::unique_ptr<Manager> mJournal;
  // Declared after mJournal and so destroyed before it. That is sound only because TearDown has
  // stopped the journal by then.
  RecordingRequester mRequester;
  // Raised before each send, so the first request has stamp 1 and no two requests of a test share
  // one. It keeps counting when the journal is restarted.
  std::uint64_t mStamp = 0;
};

}  // namespace

// Commits two change sets, copies the journal, replays the copy into an empty store, and expects
// the same metadata, the same cluster images and the same request records as in the first run.
TEST_F(JournalEngineTest, ReplayIntoAFreshStoreGivesTheSameChangeSetsAndClusters) {
  startJournal();
  tessera_cluster::ClusterCode const first(0x100, 7);
  tessera_cluster::ClusterCode const second(0x200, 9);
  Bytes const ask = encode([](DataBuffer& b) {
    b.put(std::uint32_t{1});
    b.put(std::uint64_t{0});
  });
  Bytes const end = encode([](DataBuffer& b) { b.put(std::uint64_t{0}); });
  // Change set 1 takes the updates of both clusters, change set 2 only the later update of the
  // first one. Updates and accepts send no frame, so the two transaction requests account for both
  // frames expected below.
  std::vector<std::pair<unsigned int, Bytes>> const requests = {
      {6, ask},
      {45, updateBody(first, 3)},
      {45, updateBody(second, 2)},
      {3, acceptBody("first commit")},
      {45, updateBody(first, 5, 4)},
      {3, acceptBody("second commit")},
      {15, end}};
  for (auto const& request : requests) send(request.first, request.second);
  drain();
  waitSaved(2);
  std::string const original = storeContent({first, second});
  expectDigestsHold(2);
  EXPECT_NE(std::string::npos, original.find("1: first commit\n2: second commit\n")) << original;
  EXPECT_FALSE(manager().getUpdateStatus());
  std::vector<SentFrame> const frames = mRequester.frames();
  ASSERT_EQ(2u, frames.size());  // AskTransaction and EndTransaction
  EXPECT_EQ(16u, frames[1].mNumber);
  EXPECT_EQ(encode([](DataBuffer& b) { b.put(std::int64_t{2}); }), frames[1].mBody);

  // The copy is put outside the engine's directory, since the replay runs in a fresh one. The
  // process id in the name keeps test runs in parallel from overwriting each other's copy.
  std::string const copy = ::testing::TempDir() + "journal_engine_replay_" + std::to_string(::getpid());
  // Stopped before the file is read and copied, so that nothing is added to it in between.
  stopJournal();
  Bytes const written = requestsOnly(JournalFiles::read(tessera_utilities::Constants::JOURNAL_FILE));
  // Read back by its layout: the changing requests in order, each with its body as sent.
  std::vector<LayoutRecord> const records = readLayout(written);
  std::vector<std::pair<unsigned int, Bytes>> journaled;
  // Requests 6 and 15 change nothing in the store and leave no record in mode 0, so the seven
  // requests sent give five records.
  for (auto const& request : requests) {
    if (request.first == 45 || request.first == 3) journaled.push_back(request);
  }
  ASSERT_EQ(journaled.size(), records.size());
  // Starts behind the header and grows by each record's length plus 8. That it ends at the file
  // size shows that there are no stray bytes between the records or after the last.
  std::size_t offset = 12;
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(offset, records[i].mOffset);
    EXPECT_TRUE(records[i].mOk);
    EXPECT_TRUE(records[i].mNative);
    EXPECT_EQ(static_cast<std::int32_t>(journaled[i].first), records[i].mNumber);
    EXPECT_EQ(journaled[i].second.size() + 6, records[i].mLength);
    EXPECT_EQ(journaled[i].second, records[i].mPayload);
    offset += records[i].mLength + 8;
  }
  EXPECT_EQ(written.size(), offset);

  boost::filesystem::copy_file(tessera_utilities::Constants::JOURNAL_FILE, copy,
                               boost::filesystem::copy_option::overwrite_if_exists);
  stop();
  {
    // The directory lasts only for this block, so the journal and the engine are both stopped
    // before the block ends.
    page_test::ScopedDirectory fresh;
    start();
    startJournal();
    std::string path = copy;
    mJournal->readFromJournal(path, false);
    waitSaved(2);
    EXPECT_EQ(original, storeContent({first, second}));
    // The digests cover record addresses, which follow the order in which the cluster tasks
    // allocate; they hold for the replayed change sets but need not equal the first run's.
    expectDigestsHold(2);
    stopJournal();
    // The replay journals the same records again, byte for byte.
    EXPECT_EQ(written, requestsOnly(JournalFiles::read(tessera_utilities::Constants::JOURNAL_FILE)));
    stop();
  }
  // The copy lies outside the scoped directory, so it has to be removed by hand.
  boost::filesystem::remove(copy);
}

// Sends one small commit and then each kind of reading request with a token of its own. The nine
// requests give seven frames, because the update and the accept send none, and frame i belongs to
// the request with token i + 2.
TEST_F(JournalEngineTest, ReadRequestsAgainstTheStore) {
  startJournal();
  tessera_cluster::ClusterCode const code(0x300, 1);
  // There is no waitSaved in this test: the requests that follow have to see the new change set as
  // soon as the accept has been handled.
  send(45, updateBody(code, 2));
  send(3, acceptBody("m"));
  std::vector<signed char> codeBytes;
  code.toByteV(codeBytes);
  send(27, encode([&](DataBuffer& b) { b.put(codeBytes); }), 2);
  send(57, encode([](DataBuffer& b) { b.put(std::int32_t{0}); }), 3);
  send(39, encode([](DataBuffer& b) { b.put(std::uint32_t{10}); }), 4);
  send(39, encode([](DataBuffer& b) { b.put(std::uint32_t{10}); }), 5);
  send(21, encode([](DataBuffer& b) { b.put(std::int64_t{1}); }), 6);
  send(55, {}, 7);
  send(19, encode([](DataBuffer& b) { b.put(std::string("print id")); }), 8);
  drain();
  std::vector<SentFrame> const frames = mRequester.frames();
  ASSERT_EQ(7u, frames.size());

  EXPECT_EQ(28u, frames[0].mNumber);
  // The body of this reply begins with its own number, 28, as a little-endian u32. Only that
  // prefix is compared; the cluster image behind it is covered by the replay test.
  ASSERT_GE(frames[0].mBody.size(), 12u);
  EXPECT_EQ((Bytes{28, 0, 0, 0}), Bytes(frames[0].mBody.begin(), frames[0].mBody.begin() + 4));

  DataBuffer list(0);
  list.put(reinterpret_cast<char const*>(frames[1].mBody.data()), static_cast<unsigned int>(frames[1].mBody.size()));
  std::int32_t total = 0;
  std::vector<std::int64_t> firsts;
  list.get(total);
  list.get(firsts);
  EXPECT_EQ(1, total);
  EXPECT_EQ(std::vector<std::int64_t>{0x300}, firsts);

  // Both replies go into one buffer and are read back in order. Two requests for 10 ids have to
  // get adjoining ranges: if the first starts at N, the second starts at N + 10.
  DataBuffer ids(0);
  ids.put(reinterpret_cast<char const*>(frames[2].mBody.data()), 8);
  ids.put(reinterpret_cast<char const*>(frames[3].mBody.data()), 8);
  std::uint64_t const firstReserved = ids.get<std::uint64_t>();
  EXPECT_EQ(firstReserved + 10, ids.get<std::uint64_t>());

  EXPECT_EQ(encode([](DataBuffer& b) { b.put(std::vector<signed char>{'m'}); }), frames[4].mBody);
  DataBuffer info(0);
  // The fields can only be read in the order in which they were written, so the next id and the
  // server text are taken out just to reach the protocol and the database id.
  info.put(reinterpret_cast<char const*>(frames[5].mBody.data()), static_cast<unsigned int>(frames[5].mBody.size()));
  std::int64_t next = 0;
  std::string server, protocol, database;
  info.get(next);
  info.get(server);
  info.get(protocol);
  info.get(database);
  EXPECT_EQ("24.1", protocol);
  EXPECT_EQ(mCore->getPageManager()->getManagerInfo().getDatabaseId(), database);
  EXPECT_EQ(encode([](DataBuffer& b) { b.put(std::string("console: print id")); }), frames[6].mBody);
}

// Requests that return change sets send them as separate frames with number 10, under the token of
// the request, ahead of the reply. The client can therefore take the reply as the end of the data.
TEST_F(JournalEngineTest, ChangeSetRequestsSendTheirCallsBeforeTheReply) {
  startJournal();
  tessera_cluster::ClusterCode const code(0x500, 3);
  send(45, updateBody(code, 2));
  send(3, acceptBody("one"));
  drain();
  waitSaved(1);
  auto numbersAndTokens = [this] {
    std::vector<std::pair<unsigned int, unsigned int>> result;
    for (SentFrame const& frame : mRequester.frames()) result.emplace_back(frame.mNumber, frame.mToken);
    return result;
  };
  using Frames = std::vector<std::pair<unsigned int, unsigned int>>;

  // The change set's one cluster change set, the end marker, then the reply.
  send(23, encode([](DataBuffer& b) {
         b.put(std::int64_t{1});
         b.put(std::int64_t{1});
       }),
       10);
  drain();
  // The whole frame list is compared, which works because the update and the accept before it sent
  // nothing.
  EXPECT_EQ((Frames{{10, 10}, {10, 10}, {24, 10}}), numbersAndTokens());
  EXPECT_EQ(Bytes{0}, mRequester.frames().back().mBody);

  // A refused range sets the failure flag.
  send(23, encode([](DataBuffer& b) {
         b.put(std::int64_t{0});
         b.put(std::int64_t{1});
       }),
       11);
  drain();
  // The refusal travels in the normal reply: one byte, 0 for success and 1 for failure.
  EXPECT_EQ(Bytes{1}, mRequester.frames().back().mBody);

  // The inverse of change set 1, then the reply.
  std::size_t const before = mRequester.frames().size();
  send(43, encode([](DataBuffer& b) { b.put(std::vector<std::int64_t>{1}); }), 12);
  drain();
  std::vector<SentFrame> const all = mRequester.frames();
  std::vector<SentFrame> const undo(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  // At least one cluster change set, the end marker and the reply. Everything but the last frame
  // has to be data sent under token 12.
  ASSERT_GE(undo.size(), 3u);
  for (std::size_t i = 0; i + 1 < undo.size(); ++i) {
    EXPECT_EQ(10u, undo[i].mNumber);
    EXPECT_EQ(12u, undo[i].mToken);
  }
  EXPECT_EQ(44u, undo.back().mNumber);

  // Clusters changed since change set 0, and the changes of the one cluster.
  send(51, encode([](DataBuffer& b) { b.put(std::int64_t{0}); }), 13);
  std::vector<signed char> codeBytes;
  code.toByteV(codeBytes);
  send(53, encode([&](DataBuffer& b) {
         b.put(std::int64_t{0});
         b.put(codeBytes);
       }),
       14);
  drain();
  std::vector<SentFrame> const frames = mRequester.frames();
  // Requests 51 and 53 were drained together, so the reply to 51 is the last but one.
  SentFrame const& refresh = frames[frames.size() - 2];
  EXPECT_EQ(52u, refresh.mNumber);
  // The cluster codes travel as two parallel lists, here 0x500 and 3, behind the id of the last
  // change set.
  EXPECT_EQ(encode([](DataBuffer& b) {
              b.put(std::int64_t{1});
              b.put(std::vector<std::int64_t>{0x500});
              b.put(std::vector<std::int64_t>{3});
            }),
            refresh.mBody);
  EXPECT_EQ(54u, frames.back().mNumber);
  DataBuffer changes(0);
  changes.put(reinterpret_cast<char const*>(frames.back().mBody.data()),
              static_cast<unsigned int>(frames.back().mBody.size()));
  // Only the first two fields are read. The update created two resources, so two subjects are
  // expected.
  std::int64_t last = 0;
  std::vector<std::int32_t> subjects;
  changes.get(last);
  changes.get(subjects);
  EXPECT_EQ(1, last);
  EXPECT_EQ(2u, subjects.size());
}

// Cancelling does not throw the updates away. They are accepted as change set 1, and the client is
// sent the inverse to apply on its side; the store still ends at change set 1, since the inverse
// is not committed there.
TEST_F(JournalEngineTest, CancelCommitAcceptsThePendingUpdatesAndSendsTheirInverse) {
  startJournal();
  send(45, updateBody(tessera_cluster::ClusterCode(0x600, 1), 1));
  send(45, updateBody(tessera_cluster::ClusterCode(0x700, 1), 1));
  send(8, acceptBody("cancelled"), 20);
  drain();
  std::vector<SentFrame> const frames = mRequester.frames();
  ASSERT_GE(frames.size(), 3u);
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    EXPECT_EQ(10u, frames[i].mNumber);
    EXPECT_EQ(20u, frames[i].mToken);
  }
  EXPECT_EQ(9u, frames.back().mNumber);
  EXPECT_EQ(encode([](DataBuffer& b) { b.put(std::int64_t{1}); }), frames.back().mBody);
  EXPECT_FALSE(manager().getUpdateStatus());
  EXPECT_EQ(1, branch().getLastAcceptedChangeSetId());
}

// An update nobody accepted must not be lost when journaling stops. The stop accepts it itself as
// a change set with empty metadata and writes that accept to the file, so that a replay reaches
// the same state.
TEST_F(JournalEngineTest, UpdateLeftWithoutAcceptIsStoredAndJournaledAtTheStop) {
  startJournal();
  Bytes const update = updateBody(tessera_cluster::ClusterCode(0x400, 2), 1);
  send(45, update);
  drain();
  EXPECT_TRUE(manager().getUpdateStatus());
  // Written at once: a replay leaves it out unless an accept takes it.
  EXPECT_EQ(journalHeader() + journalRecord(true, 45, update),
            requestsOnly(JournalFiles::read(tessera_utilities::Constants::JOURNAL_FILE)));
  mJournal->stopJournaling();
  waitSaved(1);
  EXPECT_FALSE(manager().getUpdateStatus());
  std::vector<signed char> metadata;
  branch().getChangeSetContext(tessera_utilities::ConsoleContext(nullptr, nullptr), 1, metadata);
  EXPECT_TRUE(metadata.empty());
  // The stop's accept is journaled as the AcceptCommit without metadata that a replay repeats.
  Bytes const journal = JournalFiles::read(tessera_utilities::Constants::JOURNAL_FILE);
  EXPECT_EQ(journalHeader() + journalRecord(true, 45, update) + journalRecord(true, 3, acceptBody("")),
            requestsOnly(journal));
  // The accept is noted with the change set it took.
  Bytes const mark = journalMark(3, 1) + journalRecord(true, 3, acceptBody(""));
  EXPECT_TRUE(std::search(journal.begin(), journal.end(), mark.begin(), mark.end()) != journal.end());
}

// Sends the same seven requests in each of the three modes and compares the file with the list
// that the mode should leave. Mode 0 leaves three records (1, 45, 3), mode 1 leaves five (1, 6,
// 45, 3, 15), and mode 2 leaves no file.
TEST_F(JournalEngineTest, JournalFileOfEachModeReadsBackByItsLayout) {
  Bytes const ask = encode([](DataBuffer& b) {
    b.put(std::uint32_t{1});
    b.put(std::uint64_t{0});
  });
  Bytes const nullCluster = encode([](DataBuffer& b) { b.put(std::vector<signed char>()); });
  // Number, body, whether it succeeds.
  struct Request {
    unsigned int mNumber;
    Bytes mBody;
    bool mOk;
  };
  // Each mode creates the resources of a cluster of its own.
  auto const requestsOf = [&](tessera_cluster::ClusterCode const& arCode) {
    // Two of the requests are meant to fail: the update with a body of two bytes, and the request
    // for an empty cluster code.
    return std::vector<Request>{{1, {}, true},
                                         {6, ask, true},
                                         {45, updateBody(arCode, 2), true},
                                         {45, Bytes{1, 2}, false},
                                         {3, acceptBody("meta"), true},
                                         {27, nullCluster, false},
                                         {15, encode([](DataBuffer& b) { b.put(std::uint64_t{0}); }), true}};
  };
  struct Case {
    std::uint32_t mMode;
    bool mAllKinds;
    bool mFile;
  };
  for (Case const& c : {Case{0, false, true}, Case{1, true, true}, Case{2, false, false}}) {
    SCOPED_TRACE(c.mMode);
    // The store lives on through all three modes and only the journal is restarted. The codes end
    // in 3, 4 and 5, so no mode creates a resource that an earlier one already made.
    std::vector<Request> const requests = requestsOf(tessera_cluster::ClusterCode(0x400, 3 + c.mMode));
    // Without this, the records of the previous mode would still be there, and mode 2 would find a
    // file it did not write.
    boost::filesystem::remove(tessera_utilities::Constants::JOURNAL_FILE);
    startJournal(c.mMode);
    for (Request const& request : requests) send(request.mNumber, request.mBody);
    drain();
    stopJournal();
    ASSERT_EQ(c.mFile, boost::filesystem::exists(tessera_utilities::Constants::JOURNAL_FILE));
    if (!c.mFile) continue;
    std::vector<Request> expected;
    for (Request const& request : requests) {
      bool const changing = request.mNumber == 1 || request.mNumber == 3 || request.mNumber == 45;
      // A request that failed keeps nothing, not even its record.
      if ((changing || c.mAllKinds) && request.mOk) expected.push_back(request);
    }
    std::vector<LayoutRecord> const records =
        readLayout(requestsOnly(JournalFiles::read(tessera_utilities::Constants::JOURNAL_FILE)));
    ASSERT_EQ(expected.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(static_cast<std::int32_t>(expected[i].mNumber), records[i].mNumber);
      EXPECT_EQ(expected[i].mOk, records[i].mOk);
      EXPECT_TRUE(records[i].mNative);
      EXPECT_EQ(expected[i].mBody, records[i].mPayload);
    }
  }
}
