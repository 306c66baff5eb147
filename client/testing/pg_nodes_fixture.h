// The client against two reference server nodes, "a" and "b", sharing one PostgreSQL database: the
// cluster starts once per test suite; each test gets a fresh database (named after its suite) and two
// fresh nodes with the demo users, on loopback. Skips when the server is not built or PostgreSQL
// cannot start here.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "server_process.h"
#include "session_fixture.h"
#include "test_dir.h"

namespace kiv {

class TwoPgNodesTest : public ClientTest {
 protected:
  static void SetUpTestSuite() { cluster_ = new testing::TPgCluster(); }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  void SetUp() override {
    ClientTest::SetUp();
    if (HasFatalFailure()) return;
    if (!std::filesystem::exists(testing::ServerBinary())) GTEST_SKIP() << "kivora-server is not built";
    if (!cluster_->Available()) GTEST_SKIP() << "PostgreSQL cannot start here: " << cluster_->Reason();
    std::string database =
        std::string("kiv_") + ::testing::UnitTest::GetInstance()->current_test_suite()->name();
    std::transform(database.begin(), database.end(), database.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string url = cluster_->CreateDatabase(database);
    ASSERT_FALSE(url.empty());
    for (auto [node, name] : {std::pair{&node_a_, "a"}, std::pair{&node_b_, "b"}}) {
      const std::filesystem::path data = data_.path() / name;
      std::filesystem::create_directories(data);
      std::vector<std::string> args = {
          "--data",      data.string(),  "--store", url,           "--node",   name,
          "--seed-demo", "--login-port", "0",       "--home-port", "0",        "--web-port",
          "0",           "--hash-cost",  "min",     "--announce",  "127.0.0.1"};
      const std::vector<std::string> extra = NodeArguments(name);
      args.insert(args.end(), extra.begin(), extra.end());
      std::string error;
      ASSERT_TRUE(node->Start(testing::ServerBinary(), args, 20000, &error)) << error;
    }
  }

  // What a test adds to the command line of node `name` ("a" or "b").
  virtual std::vector<std::string> NodeArguments(const std::string& /*name*/) { return {}; }

  static inline testing::TPgCluster* cluster_ = nullptr;
  TestDir data_;
  testing::TServerProcess node_a_, node_b_;
};

}  // namespace kiv
