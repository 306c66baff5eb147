// Node events between server processes: what a node accepts from the bus, and which role hears it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node_bus.h"
#include "sqlite_store.h"
#include "test_dir.h"

namespace kiv::server {
namespace {

TEST(NodeEventTest, DecodesOnlyWellFormedEventsOfATopic) {
  std::optional<TNodeEvent> e = TNodeEvent::Decode("chat 1 10001 -5 node-a b");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->topic, "chat");
  EXPECT_EQ(e->kind, 1);
  EXPECT_EQ(e->user, 10001u);
  EXPECT_EQ(e->value, -5);
  EXPECT_EQ(e->node, "node-a b");  // the node name is the rest of the text
  EXPECT_EQ(TNodeEvent::Decode(e->Encode())->Encode(), e->Encode());

  const char* refused[] = {
      "",                             // nothing
      "home",                         // a topic alone
      "1 10001 0 a",                  // no topic (the form without topics)
      "Home 1 10001 0 a",             // not a topic name
      "toolongtopicname-x 1 1 0 a",   // longer than a topic may be
      "home 0 10001 0 a",             // the local restoration is never received
      "home 256 10001 0 a",           // beyond a kind
      "home 1 4294967296 0 a",        // beyond a user code
      "home 1 10001 x a",             // no value
      "home 1 10001 0",               // no node
  };
  for (const char* text : refused) EXPECT_FALSE(TNodeEvent::Decode(text)) << text;
}

TEST(NodeBusTest, EachTopicReachesItsOwnRoleAndARestorationReachesAll) {
  TestDir dir;
  TSqliteStore store((dir.path() / "k.db").string());
  TNodeBus bus(store, "here");
  std::vector<std::string> heard;
  bus.Subscribe("home", [&](const TNodeEvent& e) { heard.push_back("home " + std::to_string(e.kind)); });
  bus.Subscribe("chat", [&](const TNodeEvent& e) { heard.push_back("chat " + std::to_string(e.kind)); });
  EXPECT_THROW(bus.Subscribe("chat", [](const TNodeEvent&) {}), std::logic_error);

  bus.Deliver(*TNodeEvent::Decode("chat 1 10001 0 there"));
  bus.Deliver(*TNodeEvent::Decode("lobby 1 10001 0 there"));  // no role here hears it
  bus.Deliver(*TNodeEvent::Decode("home 4 10001 2 there"));
  TNodeEvent restored;
  bus.Deliver(restored);
  EXPECT_EQ(heard, (std::vector<std::string>{"chat 1", "home 4", "chat 0", "home 0"}));

  bus.Start();
  EXPECT_THROW(bus.Subscribe("room", [](const TNodeEvent&) {}), std::logic_error);
  bus.Stop();
}

}  // namespace
}  // namespace kiv::server
