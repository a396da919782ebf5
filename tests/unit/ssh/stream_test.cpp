// The stream bridge driven by hand: the test plays the session task at the far ends of the
// two queues.
#include "ssh/stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vantrel::ssh {
namespace {

using namespace std::chrono_literals;

// Wires a stream to two queues: chunks sent to to_reader come out of read, and chunks given to
// write come out of from_writer. The stream's ends live in the state inside slot; the incoming
// queue has no limit and the outgoing one holds 64. slot is declared before stream because stream
// is built from it.
struct Bridge {
  SharedSessionSlot slot = std::make_shared<SessionSlot>();
  std::optional<ChunkSender> to_reader;      // the session's end of the incoming queue
  std::optional<ChunkReceiver> from_writer;  // the session's end of the outgoing queue
  // Shared with the state, so a test can leave the session's error text here for a later read.
  SharedErrorSlot error = std::make_shared<ErrorSlot>();
  SshStream stream{slot};

  Bridge() {
    auto incoming = make_chunk_queue(std::nullopt);
    auto outgoing = make_chunk_queue(64);
    to_reader.emplace(std::move(incoming.sender));
    from_writer.emplace(std::move(outgoing.receiver));
    slot->state = SshSessionState{std::make_shared<ChunkReceiver>(std::move(incoming.receiver)),
                                  {},
                                  std::make_shared<ChunkSender>(std::move(outgoing.sender)),
                                  error,
                                  0};
  }
  // The session ends but the state stays: a read finds its queue closed and reports the error
  // text, or kChannelClosed when there is none.
  void end_session() {
    to_reader.reset();
    from_writer.reset();
  }
  // The other way to end: the state itself goes, under the mutex, and reads and writes answer
  // kSessionClosed.
  void close_subtransport() {
    std::lock_guard lock(slot->mutex);
    slot->state.reset();
  }
  Result<std::string> read(size_t capacity) {
    std::string buffer(capacity, '\0');
    auto n = stream.read(std::span<char>(buffer.data(), buffer.size()));
    if (!n) return fail(n.error());
    // Cuts the buffer to the bytes delivered; an empty result is the end of the stream.
    buffer.resize(*n);
    return buffer;
  }
};

TEST(SshStream, ReadsALongChunkInPiecesAndNeverJoinsChunks) {
  Bridge b;
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += char('a' + i % 26);
  b.to_reader->send(hundred);
  b.to_reader->send("xy");
  b.to_reader->send("z");
  EXPECT_EQ(*b.read(30), hundred.substr(0, 30));
  EXPECT_EQ(*b.read(30), hundred.substr(30, 30));
  EXPECT_EQ(*b.read(30), hundred.substr(60, 30));
  // Only 10 of the 100 bytes are left, and the read stops there although "xy" is waiting.
  EXPECT_EQ(*b.read(30), hundred.substr(90, 10));
  EXPECT_EQ(*b.read(30), "xy");
  EXPECT_EQ(*b.read(30), "z");
}

TEST(SshStream, EndOfSessionReadsAsTextThenEnd) {
  Bridge b;
  b.to_reader->send("last");
  // The text goes in before the queues close, so a read that finds the end also finds the text.
  // What was queued earlier is still delivered first.
  b.error->replace("Remote git command exited with status 128");
  b.end_session();
  EXPECT_EQ(*b.read(64), "last");
  auto failed = b.read(64);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Remote git command exited with status 128");
  EXPECT_EQ(*b.read(64), "");  // the text has been taken: plain end of stream
  auto write = b.stream.write("more");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), kChannelClosed);
}

TEST(SshStream, SessionEndingDuringAWaitingRead) {
  for (bool with_text : {false, true}) {
    Bridge b;
    auto reader = std::async(std::launch::async, [&] { return b.read(64); });
    ASSERT_EQ(reader.wait_for(50ms), std::future_status::timeout);  // it waits
    if (with_text) b.error->put_if_empty("SSH authentication rejected by server");
    b.end_session();
    auto result = reader.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              with_text ? "SSH authentication rejected by server" : kChannelClosed);
  }
}

TEST(SshStream, CloseDuringAWaitingReadAnswersSessionClosed) {
  Bridge b;
  auto reader = std::async(std::launch::async, [&] { return b.read(64); });
  ASSERT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  b.close_subtransport();
  b.to_reader->send("late");  // the waiting read still holds its share of the queue
  // The read ends with the state gone and answers with the error instead of "late".
  auto result = reader.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kSessionClosed);
}

TEST(SshStream, AfterCloseEveryCallButFlushFails) {
  Bridge b;
  b.close_subtransport();
  EXPECT_EQ(b.read(8).error(), kSessionClosed);
  EXPECT_EQ(b.stream.write("x").error(), kSessionClosed);
  EXPECT_TRUE(b.stream.flush());
  // The session task sees the outgoing queue closed once the state is gone.
  EXPECT_TRUE(std::holds_alternative<QueueClosed>(b.from_writer->try_receive()));
}

TEST(SshStream, WritesQueueWholeChunksAndWaitAtSixtyFour) {
  Bridge b;
  // "chunk0" has 6 bytes and "chunk10" has 7, hence the added (i > 9).
  for (int i = 0; i < 63; ++i) ASSERT_EQ(*b.stream.write("chunk" + std::to_string(i)), 6u + (i > 9));
  ASSERT_TRUE(b.stream.write(""));  // an empty write is a chunk too: 64 now
  std::atomic<bool> done = false;
  auto writer = std::async(std::launch::async, [&] {
    auto r = b.stream.write("after");
    done = true;
    return r;
  });
  ASSERT_EQ(writer.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(done);
  auto first = b.from_writer->try_receive();
  ASSERT_TRUE(std::holds_alternative<Chunk>(first));
  EXPECT_EQ(std::get<Chunk>(first), "chunk0");
  // Taking one chunk freed one place, so the write ends with the 5 bytes of "after" and the queue
  // is full again for the next writer.
  EXPECT_EQ(*writer.get(), 5u);

  // A writer blocked on a full queue is released with an error when the session ends.
  auto blocked = std::async(std::launch::async, [&] { return b.stream.write("never"); });
  ASSERT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  b.end_session();
  EXPECT_EQ(blocked.get().error(), kChannelClosed);
}

TEST(ChunkQueue, WakesTheReceiverOnChunkAndOnClose) {
  auto queue = make_chunk_queue(std::nullopt);
  std::atomic<int> wakes = 0;
  queue.receiver.set_wake([&] { ++wakes; });
  auto sender = std::make_unique<ChunkSender>(std::move(queue.sender));
  sender->send("a");
  // No wait is needed: the callback has run by the time send returns.
  EXPECT_EQ(wakes, 1);
  sender.reset();
  EXPECT_EQ(wakes, 2);
  // Closing does not drop what is queued: the chunk comes out first, then QueueClosed.
  EXPECT_EQ(std::get<Chunk>(queue.receiver.try_receive()), "a");
  EXPECT_TRUE(std::holds_alternative<QueueClosed>(queue.receiver.try_receive()));
}

}  // namespace
}  // namespace vantrel::ssh
