// A second real client for tests that need several: the test program run again in a process of its
// own on one test of its own (`test`, a gtest filter), told who to be through its environment. The
// peer reports what it sees as lines "peer: ..." on stdout (SayAsPeer) and takes commands on stdin
// (testing::TStdinLines); the test reads the lines with its own event loop running.
//
// Threads: the test's main thread.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "qt_wait.h"

namespace kiv::testing {

// What a peer prints for the test to read; flushed, as the test waits for it.
inline void SayAsPeer(const std::string& line) { std::cout << "peer: " << line << std::endl; }

// A peer's application folder: the built skins, faces and sounds, the plug-ins named, and the
// servers of a login server on loopback (the web site left at a port where no test server listens).
inline void PreparePeerFolder(const std::filesystem::path& app, const std::vector<const char*>& plugins,
                              std::uint16_t login_port) {
  const std::filesystem::path bin = KIV_BIN_DIR;
  if (!std::filesystem::exists(app / "skins"))
    for (const char* folder : {"skins", "faces", "Sounds"})
      std::filesystem::create_directory_symlink(bin / folder, app / folder);
  std::filesystem::create_directories(app / "Plugins");
  for (const char* plugin : plugins)
    std::filesystem::copy_file(bin / "Plugins" / plugin, app / "Plugins" / plugin,
                               std::filesystem::copy_options::overwrite_existing);
  std::ofstream(app / "DBConfig.ini")
      << "[Server]\nLoginServer=127.0.0.1\nLoginPort=" << login_port << "\nHomePage=http://127.0.0.1:8080\n";
}

class TPeerProcess {
 public:
  // Waits this long for a line by default: a session killed without a word ages out on the server.
  static constexpr int kLongWaitMs = 90000;

  explicit TPeerProcess(std::string test) : test_(std::move(test)) {}
  ~TPeerProcess() { Kill(); }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  // Starts the peer with `environment` added to this process's and waits for its line "ready".
  bool Start(const std::map<QString, QString>& environment) {
    lines_.clear();
    buffer_.clear();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment) env.insert(name, value);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=") + QString::fromStdString(test_)});
    return process_.waitForStarted(20000) && Saw("ready");
  }

  // How many lines the peer printed so far: a mark for Saw.
  std::size_t Mark() {
    Read();
    return lines_.size();
  }
  // Waits, with this process's event loop running, until the peer printed `line` (at or after the
  // mark `since`).
  bool Saw(const std::string& line, std::size_t since = 0, int limit_ms = kLongWaitMs) {
    return RunUntil([&] { return Find(line, since); }, limit_ms);
  }
  // Whether the peer printed `line` (at or after `since`) by now.
  bool Printed(const std::string& line, std::size_t since = 0) {
    Read();
    return Find(line, since);
  }
  // The lines printed after the mark `since` that start with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix, std::size_t since = 0) {
    Read();
    std::vector<std::string> found;
    for (std::size_t i = since; i < lines_.size(); ++i)
      if (lines_[i].starts_with(prefix)) found.push_back(lines_[i]);
    return found;
  }

  void Tell(const std::string& command) {
    process_.write((command + "\n").c_str());
    process_.waitForBytesWritten(5000);
  }
  // Tells the peer "quit" and waits until it said "bye" and ended.
  bool Quit() {
    Tell("quit");
    // Waited for with the event loop running, which may already have seen the exit (waitForFinished
    // would then say false).
    return Saw("bye") && RunUntil([this] { return process_.state() == QProcess::NotRunning; }, 20000);
  }
  void Kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(10000);
  }

 private:
  bool Find(const std::string& line, std::size_t since) {
    Read();
    return std::find(lines_.begin() + static_cast<std::ptrdiff_t>(std::min(since, lines_.size())),
                     lines_.end(), line) != lines_.end();
  }
  void Read() {
    buffer_ += process_.readAllStandardOutput().toStdString();
    for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos; buffer_.erase(0, end + 1)) {
      std::string line = buffer_.substr(0, end);
      if (line.starts_with("peer: ")) lines_.push_back(line.substr(6));
    }
  }

  std::string test_;
  QProcess process_;
  std::string buffer_;
  std::vector<std::string> lines_;
};

}  // namespace kiv::testing
