// kivora-login-info FOLDER CODE PASSWORD: puts the user CODE with its password remembered at the
// head of the local user list of the program folder FOLDER ("Datas/LoginInfo.dat"), so the login
// window opens filled in for that user and "Kivora --sign-in" signs in as it. The other users of the
// list stay after it in their order (the oldest go when the list would pass its size); an earlier
// record of CODE is replaced. scripts/run --two uses it for the demo users of its two program copies.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/scrambled_file.h"
#include "base/wire.h"

namespace {

// The list: a header, records of code, 35 unused bytes, password string[40] and the two flags, a
// trailer; at most kMaxSize bytes.
constexpr std::size_t kHeader = 3, kRecord = 82, kTrailer = 2, kMaxSize = 10240;
constexpr std::size_t kPassword = 39, kRemember = 80;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kivora-login-info FOLDER CODE PASSWORD\n");
    return 2;
  }
  const std::string code_text = argv[2], password = argv[3];
  std::uint32_t code = 0;
  auto [end, ec] = std::from_chars(code_text.data(), code_text.data() + code_text.size(), code);
  if (ec != std::errc() || end != code_text.data() + code_text.size() || code == 0 || password.size() > 40) {
    std::fprintf(stderr, "kivora-login-info: CODE must be a user code and PASSWORD at most 40 characters\n");
    return 2;
  }
  const std::filesystem::path datas = std::filesystem::path(argv[1]) / "Datas";
  const std::filesystem::path file = datas / "LoginInfo.dat";
  std::vector<std::uint8_t> old(kMaxSize);
  const std::size_t old_size = kiv::RestoreFiletoData(old, file).value_or(0);

  kiv::RecordWriter head(kRecord);
  head.u32(0, code).text(kPassword, 40, password).u8(kRemember, 1);
  std::vector<std::uint8_t> list(kHeader, 0);
  list.insert(list.end(), head.view().begin(), head.view().end());
  for (std::size_t at = kHeader; at + kRecord + kTrailer <= old_size; at += kRecord) {
    if (kiv::LoadU32(old.data() + at) == code) continue;
    if (list.size() + kRecord + kTrailer > kMaxSize) break;
    list.insert(list.end(), old.begin() + static_cast<std::ptrdiff_t>(at),
                old.begin() + static_cast<std::ptrdiff_t>(at + kRecord));
  }
  list.resize(list.size() + kTrailer, 0);

  std::error_code error;
  std::filesystem::create_directories(datas, error);
  if (!kiv::RecastDatatoFile(list, file)) {
    std::fprintf(stderr, "kivora-login-info: cannot write %s\n", file.c_str());
    return 1;
  }
  return 0;
}
