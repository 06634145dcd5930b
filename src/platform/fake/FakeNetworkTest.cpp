/*
 * Drives the in-memory connection, listener and network from both ends and checks what comes out.
 * The host's side issues reads, writes and handlers, while the test's side delivers bytes, ends
 * streams or changes state. `runUntilIdle` then drains the posted work, and the collected results
 * are compared. Expectations placed before a drain show that nothing ran inline; where calls are
 * queued back to back, their order decides the outcome.
 */
#include "platform/fake/FakeNetwork.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessline::platform::fake {
namespace {

struct Completion {
  Bytes data;
  std::optional<Error> error;
};

class FakeConnectionTest : public ::testing::Test {
 protected:
  // Appends one entry per completed read, so an index into `completions` is the order of
  // completion.
  void read(std::size_t length) {
    connection->receive(length, [this](Bytes data, std::optional<Error> error) {
      completions.push_back({std::move(data), std::move(error)});
    });
  }

  // Declared before `connection`, which is built from it and keeps using it; members are destroyed
  // in reverse, so the loop goes last.
  FakeLoop loop;
  std::shared_ptr<FakeConnection> connection = FakeConnection::make(loop);
  std::vector<Completion> completions;
};

TEST_F(FakeConnectionTest, ReadCompletesOnTheLoopOnceExactlyNBytesAreBuffered) {
  read(4);
  connection->deliver("ab");
  loop.runUntilIdle();
  EXPECT_TRUE(completions.empty());
  // Two bytes were already buffered, so this makes six: four answer the read and "ef" stays behind
  // for the next one.
  connection->deliver("cdef");
  EXPECT_TRUE(completions.empty());  // posted, not run inside deliver
  loop.runUntilIdle();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(toString(completions[0].data), "abcd");
  EXPECT_EQ(connection->buffered(), 2u);
  // Answered from the leftover bytes alone, with no further delivery.
  read(2);
  loop.runUntilIdle();
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(toString(completions[1].data), "ef");
  EXPECT_TRUE(connection->misuses().empty());
}

TEST_F(FakeConnectionTest, ReadSomeCompletesWithWhateverIsBufferedUpToItsLimit) {
  const auto readSome = [this](std::size_t limit) {
    connection->receiveSome(limit, [this](Bytes data, std::optional<Error> error) {
      completions.push_back({std::move(data), std::move(error)});
    });
  };
  readSome(4);
  loop.runUntilIdle();
  EXPECT_TRUE(completions.empty()) << "it waits for at least one byte";
  connection->deliver("ab");
  loop.runUntilIdle();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(toString(completions[0].data), "ab");
  // Here the bytes arrive before the read is asked for. Six against a limit of four give "cdef"
  // and leave "gh".
  connection->deliver("cdefgh");
  readSome(4);
  loop.runUntilIdle();
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(toString(completions[1].data), "cdef");
  // Ending the stream keeps the two bytes still buffered, so the next read gets "gh" rather than
  // nothing.
  connection->endStream();
  readSome(4);
  readSome(4);  // a second read while one is outstanding is a misuse
  loop.runUntilIdle();
  // With the buffer empty and the stream ended, this read completes with no data and no error,
  // which is how the host learns of the end.
  readSome(4);
  loop.runUntilIdle();
  ASSERT_EQ(completions.size(), 5u);
  EXPECT_EQ(toString(completions[2].data), "gh");
  EXPECT_TRUE(completions[3].error);
  EXPECT_TRUE(completions[4].data.empty());
  EXPECT_FALSE(completions[4].error);
  EXPECT_EQ(connection->misuses().size(), 1u);
}

TEST_F(FakeConnectionTest, EndedStreamAndShortCompletionHandOverWhatIsBuffered) {
  read(5);
  connection->deliver("abc");
  // Three of the five bytes asked for are there, and the read completes with those three.
  connection->completeShort();
  loop.runUntilIdle();
  read(5);
  // The read is already waiting when the stream ends, with nothing buffered; the read after it is
  // asked for once the stream has ended. Both complete empty.
  connection->endStream();
  loop.runUntilIdle();
  read(5);
  loop.runUntilIdle();
  ASSERT_EQ(completions.size(), 3u);
  EXPECT_EQ(toString(completions[0].data), "abc");
  EXPECT_TRUE(completions[1].data.empty());
  EXPECT_TRUE(completions[2].data.empty());
  for (const Completion& completion : completions) EXPECT_FALSE(completion.error);
}

TEST_F(FakeConnectionTest, CancelTurnsEvenPostedCompletionsIntoErrors) {
  read(2);
  connection->deliver("ab");  // the completion is posted with data
  bool writeFailed = false;
  // Issued before the cancel, so its completion is already on its way too and must still turn into
  // an error when it runs.
  connection->send(toBytes("x"), [&](std::optional<Error> error) { writeFailed = error.has_value(); });
  connection->cancel();
  EXPECT_EQ(connection->state(), Connection::State::cancelled);
  loop.runUntilIdle();
  // Exactly one entry: the cancel changes the posted completion's outcome and does not add a
  // second one.
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_TRUE(completions[0].data.empty());
  EXPECT_TRUE(completions[0].error);
  EXPECT_TRUE(writeFailed);
}

TEST_F(FakeConnectionTest, RecordsWritesAndOverlappingReads) {
  connection->send(toBytes("one"), nullptr);
  connection->send(toBytes("two"), nullptr);
  // Affects later writes only: "one" and "two" stay recorded, while "three" gets the error and
  // never reaches `written`.
  connection->failWrites(Error{"gone"});
  std::optional<Error> failure;
  connection->send(toBytes("three"), [&](std::optional<Error> error) { failure = error; });
  loop.runUntilIdle();
  EXPECT_EQ(toString(connection->written()), "onetwo");
  EXPECT_EQ(connection->writes().size(), 2u);
  EXPECT_EQ(failure, Error{"gone"});

  // Nothing is buffered, so the first read is still outstanding when the second arrives, and only
  // the second counts as a misuse.
  read(1);
  read(1);
  loop.runUntilIdle();
  EXPECT_EQ(connection->misuses().size(), 1u);
}

TEST_F(FakeConnectionTest, StateChangesAreReportedOnTheLoopAndFailureFailsReads) {
  std::vector<Connection::State> states;
  // The fixture's connection is already `ready`, so a second one in `setup` is needed to watch the
  // whole sequence of states.
  auto client = FakeConnection::make(loop, 2, Connection::State::setup);
  client->setStateHandler([&](Connection::State state, std::optional<Error>) { states.push_back(state); });
  client->start();
  // `start` has only posted the move to `preparing`; the state itself changes when the loop runs.
  EXPECT_EQ(client->state(), Connection::State::setup);
  loop.runUntilIdle();
  client->changeState(Connection::State::ready);
  loop.runUntilIdle();
  std::optional<Error> readError;
  // Waits for five bytes that never come, so only the failure below can complete it, and with the
  // same error.
  client->receive(5, [&](Bytes, std::optional<Error> error) { readError = error; });
  client->changeState(Connection::State::failed, Error{"reset by peer"});
  loop.runUntilIdle();
  EXPECT_EQ(states, (std::vector<Connection::State>{Connection::State::preparing, Connection::State::ready,
                                                    Connection::State::failed}));
  EXPECT_EQ(readError, Error{"reset by peer"});
}

TEST(FakeListener, HandsOverConnectionsOnlyWhileReady) {
  FakeLoop loop;
  FakeNetwork network(loop);
  platform::TransportParameters parameters;
  parameters.requiredLocalAddress = "127.0.0.1";
  auto made = network.makeListener(parameters);
  ASSERT_TRUE(made);
  auto listener = network.lastListener();
  // The host's result and the test's handle are one object, so steering `listener` steers what the
  // host holds.
  ASSERT_EQ(listener.get(), made->get());
  EXPECT_EQ(listener->parameters(), parameters);

  std::vector<std::shared_ptr<Connection>> handed;
  std::vector<Listener::State> states;
  listener->setNewConnectionHandler([&](std::shared_ptr<Connection> connection) { handed.push_back(connection); });
  listener->setStateHandler([&](Listener::State state, std::optional<Error>) { states.push_back(state); });
  listener->start();
  // `start` alone does not make the listener ready, so this connection is recorded in `accepted`
  // but not handed over.
  listener->accept();  // not listening yet
  loop.runUntilIdle();
  listener->becomeReady(50123);
  // No drain is needed in between: the ready report was posted first, so the listener is ready by
  // the time this hand-over runs.
  auto accepted = listener->accept("127.0.0.2");
  loop.runUntilIdle();
  listener->cancel();
  listener->accept();
  loop.runUntilIdle();

  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], accepted);
  EXPECT_EQ(accepted->state(), Connection::State::preparing);
  EXPECT_EQ(accepted->remoteAddress(), "127.0.0.2");
  EXPECT_EQ(listener->port(), 50123);
  EXPECT_EQ(states, (std::vector<Listener::State>{Listener::State::ready, Listener::State::cancelled}));
  // All three connections are kept, though only the middle one was handed over.
  EXPECT_EQ(listener->accepted().size(), 3u);
  EXPECT_NE(listener->accepted()[0]->id(), listener->accepted()[1]->id());
}

TEST(FakeNetwork, CanBeToldToFailListenersAndRecordsClients) {
  FakeLoop loop;
  FakeNetwork network(loop);
  network.setListenerFailure(Error{"Address not available"});
  auto failed = network.makeListener({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description, "Address not available");
  EXPECT_TRUE(network.listeners().empty());
  // The refused request is still recorded, although no listener was made for it.
  EXPECT_EQ(network.listenerRequests().size(), 1u);

  auto plain = network.makePlainClient("127.0.0.1", 4000);
  EXPECT_EQ(plain->state(), Connection::State::setup);
  ASSERT_EQ(network.clients().size(), 1u);
  EXPECT_EQ(network.clients()[0].port, 4000);
  // Absent parameters are what mark a client as plain TCP.
  EXPECT_FALSE(network.clients()[0].parameters);
  // The record holds the very connection the host received, so a test can drive it from there.
  EXPECT_EQ(network.clients()[0].connection, plain);
}

}  // namespace
}  // namespace tessline::platform::fake
