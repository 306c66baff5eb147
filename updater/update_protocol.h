// The packed-file container and the signed manifest of an update; the messages that carry them are
// in protocol/update.h. No I/O.
//
// Packed file: magic 20851 (u32), unpacked size (u32), a zlib stream of the content.
//
// Manifest: a text file of the reserved name kManifestName, sent first in a signed update. Lines:
//   "KivUpdate manifest 1", "target <version or plug-in name>", then one
//   "file <size> <sha256 hex> <name>" per file, then "signature <Ed25519 signature hex>" over every
//   byte before that line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "base/wire.h"
#include "protocol/update.h"

namespace kiv::update {

inline constexpr std::uint32_t kPackedMagic = 20851;
inline constexpr std::size_t kPackedHeadSize = 8;
// Most content one file may unpack to.
inline constexpr std::uint64_t kMaxUnpackedSize = std::uint64_t{512} << 20;
inline constexpr const char* kManifestName = "KivUpdate.manifest";
// Largest manifest the updater holds.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// The form in which a file is sent: packed when that is smaller, and always when the content itself
// begins with the magic (it would otherwise be taken for a packed file).
Bytes PackForSending(std::span<const std::uint8_t> content);
bool StartsWithPackedMagic(std::span<const std::uint8_t> bytes);

using TSha256 = std::array<std::uint8_t, 32>;
using TPublicKey = std::array<std::uint8_t, 32>;
using TSecretKey = std::array<std::uint8_t, 64>;

// SHA-256 of data given in pieces.
class TSha256Stream {
 public:
  TSha256Stream();
  void Update(std::span<const std::uint8_t> data);
  TSha256 Final();

 private:
  crypto_hash_sha256_state state_;
};

struct TManifestEntry {
  std::string name;  // as sent, UTF-8
  std::uint64_t size = 0;
  TSha256 sha256{};
};
struct TManifest {
  std::string target;
  std::vector<TManifestEntry> files;
};

// The signed text of the manifest.
std::string SignManifest(const TManifest& manifest, const TSecretKey& key);
// The manifest when `text` is well formed and its signature is `key`'s; otherwise nothing and `error`.
std::optional<TManifest> VerifyManifest(std::string_view text, const TPublicKey& key, std::string* error);

struct TKeyPair {
  TPublicKey public_key{};
  TSecretKey secret_key{};
};
TKeyPair GenerateKeyPair();
std::string ToHex(std::span<const std::uint8_t> bytes);
// Exactly `size` bytes of hex text (white space around it ignored), or nothing.
std::optional<Bytes> FromHex(std::string_view text, std::size_t size);

}  // namespace kiv::update
